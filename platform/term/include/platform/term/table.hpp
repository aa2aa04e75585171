// The one table style of the command line: full ASCII borders, "=" under the
// header, "-" lines between body rows, columns as wide as their widest cell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::term {

class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::size_t row_count() const { return rows_.size(); }
  // The table's lines joined by line feeds, without a final one.
  std::string render() const;
  // The same within max_width columns where the frame leaves room: the
  // widest columns give way first and their cells wrap at blanks (a word too
  // long for its column is broken). 0 means no limit.
  std::string render(std::size_t max_width) const;
  // Fitted to standard output when that is a terminal of known width.
  std::string render_for_stdout() const;
  // The same lines written to standard output as they are made, each with a
  // line feed: a table is often far wider than the answer it shows.
  void print(std::size_t max_width = 0) const;
  void print_for_stdout() const;

 private:
  void emit(std::size_t max_width, const std::function<void(std::string_view)>& sink) const;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace platform::term
