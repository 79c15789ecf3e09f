/*
 * Turns the nested command tree into a flat list, parent before children, and reduces options and
 * argument forms to what the page and script writers need. The levels hold pointers into the App
 * they were made from, so that App must outlive them and its command vectors must not change
 * meanwhile.
 */
#include "docs/tree.hpp"

#include <algorithm>

namespace korvel::docs {

namespace {

void AddLevels(const cli::Command& command, const std::string& parent,
               std::vector<TreeLevel>& out) {
  TreeLevel level;
  level.path = parent + " " + command.name;
  level.command = &command;
  level.flags = command.flags;
  for (const cli::Command& sub : command.subcommands) level.subcommands.push_back(&sub);
  level.leaf = command.subcommands.empty() && command.action != nullptr;
  // Copied before the move empties level, since the recursion still needs the path. A reference
  // into out would dangle once the vector grows.
  const std::string path = level.path;
  out.push_back(std::move(level));
  for (const cli::Command& sub : command.subcommands) AddLevels(sub, path, out);
}

}  // namespace

std::vector<TreeLevel> Levels(const cli::App& app) {
  std::vector<TreeLevel> out;
  TreeLevel root;
  root.path = app.name;
  for (const cli::Command& command : app.commands) root.subcommands.push_back(&command);
  out.push_back(std::move(root));
  for (const cli::Command& command : app.commands) AddLevels(command, app.name, out);
  return out;
}

const std::string& FlagName(const cli::Flag& flag) {
  return std::visit([](const auto& f) -> const std::string& { return f.name; }, flag);
}

bool TakesValue(const cli::Flag& flag) { return std::holds_alternative<cli::StringFlag>(flag); }

std::string ValueOffer(const cli::Flag& flag) {
  const auto* text = std::get_if<cli::StringFlag>(&flag);
  if (text == nullptr) return "s";
  switch (text->kind) {
    case cli::ValueKind::kBoolean:
      return "b";
    case cli::ValueKind::kLocalPath:
      return "p";
    case cli::ValueKind::kText:
      break;
  }
  return "t";
}

std::vector<ArgumentOffer> ArgumentOffers(const cli::Command& command) {
  std::vector<ArgumentOffer> offers;
  for (const cli::ArgumentForm& form : command.forms) {
    // Positions are merged over the forms: "scope" and "verb scope" give two offers, the first
    // holding the verbs. The list only grows, so a shorter form leaves later positions alone.
    if (offers.size() < form.args.size()) offers.resize(form.args.size());
    for (size_t i = 0; i < form.args.size(); ++i) {
      const cli::Argument& argument = form.args[i];
      ArgumentOffer& offer = offers[i];
      for (const std::string& word : argument.words) {
        if (std::find(offer.words.begin(), offer.words.end(), word) == offer.words.end()) {
          offer.words.push_back(word);
        }
      }
      offer.files = offer.files || argument.kind == cli::ValueKind::kLocalPath;
    }
  }
  return offers;
}

std::vector<BuiltinOption> BuiltinOptions(const TreeLevel& level) {
  std::vector<BuiltinOption> out = {{"--help", "Show help"}, {"-h", "Show help"}};
  // The version options belong to the root alone, recognised by its null command.
  if (level.command == nullptr) {
    out.push_back({"--version", "Print the version"});
    out.push_back({"-v", "Print the version"});
  }
  return out;
}

}  // namespace korvel::docs
