# Replays every fuzz target's seed corpus as a test: the target's
# LLVMFuzzerTestOneInput is built with replay_main.cpp into an ordinary
# program (any compiler, no fuzzing engine) and run on its corpus folder.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
foreach(name ${KORVEL_FUZZ_TARGETS})
  string(REGEX REPLACE "_fuzz$" "" corpus ${name})
  add_executable(${name}_replay ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE korvel_core)
  add_test(NAME FuzzCorpus.${corpus}
           COMMAND ${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${corpus})
  set_tests_properties(FuzzCorpus.${corpus} PROPERTIES TIMEOUT 60)
endforeach()
