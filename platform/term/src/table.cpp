#include "platform/term/table.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace platform::term {

using platform::text::display_width;

namespace {

std::vector<std::string_view> lines_of(std::string_view cell) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = cell.find('\n', start);
    out.push_back(cell.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string rule(const std::vector<std::size_t>& widths, char left, char fill, char cross, char right) {
  std::string out(1, left);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i) out += cross;
    out.append(widths[i] + 2, fill);
  }
  out += right;
  return out;
}

// A row whose cells may hold several lines takes as many text lines as its tallest cell.
void append_row(std::string& out, const std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  std::vector<std::vector<std::string_view>> split;
  std::size_t height = 1;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    split.push_back(lines_of(i < cells.size() ? std::string_view(cells[i]) : std::string_view()));
    height = std::max(height, split.back().size());
  }
  for (std::size_t line = 0; line < height; ++line) {
    out += '|';
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (i) out += '|';
      std::string_view text = line < split[i].size() ? split[i][line] : std::string_view();
      out += ' ';
      out += text;
      out.append(widths[i] - display_width(text) + 1, ' ');
    }
    out += "|\n";
  }
}

}  // namespace

std::string Table::render() const {
  std::size_t columns = header_.size();
  for (const auto& row : rows_) columns = std::max(columns, row.size());
  std::vector<std::size_t> widths(columns, 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (auto line : lines_of(cells[i])) widths[i] = std::max(widths[i], display_width(line));
  };
  measure(header_);
  for (const auto& row : rows_) measure(row);

  std::string out = rule(widths, '+', '-', '+', '+') + '\n';
  append_row(out, widths, header_);
  out += rule(widths, '+', '=', '=', '+') + '\n';
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (r) out += rule(widths, '|', '-', '+', '|') + '\n';
    append_row(out, widths, rows_[r]);
  }
  out += rule(widths, '+', '-', '+', '+');
  return out;
}

}  // namespace platform::term
