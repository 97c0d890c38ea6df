// The commands of a plug-in whose execute() runs what the script names in its "Command"
// parameter: one row per command text, and what runs for any other text.
//
//   const zr::CommandTable commands({{"LoadCTC", loadCTC}, {"LoadCCD", loadCCD}}, decompose);
//   return commands.run(zr::getStringParameter("Command"));
//
// Host-free: the module reads the parameter and hands the text over.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zr {

// A fallback that does not look at the command text.
template <typename F>
concept FallbackWithoutText = std::is_invocable_r_v<bool, F>;

struct Command {
  const char* name;
  std::function<bool()> run;
};

class CommandTable {
 public:
  // `otherwise` runs for a text no row names (it is given that text); without one such a
  // text fails.
  explicit CommandTable(std::initializer_list<Command> rows,
                        std::function<bool(std::string_view)> otherwise = {})
      : rows_(rows), otherwise_(std::move(otherwise)) {}
  template <FallbackWithoutText Otherwise>
  CommandTable(std::initializer_list<Command> rows, Otherwise otherwise)
      : CommandTable(rows, [run = std::move(otherwise)](std::string_view) { return run(); }) {}

  // The row named `name` exactly (case matters), or null.
  const Command* find(std::string_view name) const {
    for (const Command& row : rows_)
      if (name == row.name) return &row;
    return nullptr;
  }

  bool run(std::string_view name) const {
    if (const Command* row = find(name)) return row->run();
    return otherwise_ ? otherwise_(name) : false;
  }

  const std::vector<Command>& rows() const { return rows_; }

 private:
  std::vector<Command> rows_;
  std::function<bool(std::string_view)> otherwise_;
};

}  // namespace zr
