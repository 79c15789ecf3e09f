# The fuzz targets: <name>.cpp in this folder, seed corpus in corpus/<name
# without "_fuzz">/.
set(KORVEL_FUZZ_TARGETS cli_fuzz text_fuzz stavora_fuzz search_answer_fuzz config_fuzz
  indent_stream_fuzz)
