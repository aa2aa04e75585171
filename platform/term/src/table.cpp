/*
 * Renders a Table as ASCII-bordered text handed line by line to a sink. emit measures each column
 * by the display width of its widest cell line, may shrink the widest columns to a limit and wrap
 * cells to fit, then sends rules and rows through emit_row. render joins the lines into one
 * string, and print writes each line to standard output as it is made; the _for_stdout forms take
 * the limit from stdout_columns, whose 0 means no limit.
 */
#include "platform/term/table.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/term/terminal.hpp"
#include "platform/text.hpp"

namespace platform::term {

using platform::text::display_width;

namespace {

using LineSink = std::function<void(std::string_view)>;

// Splits at every line feed, so an empty cell gives one empty line and "a\n" gives "a" and an
// empty second line.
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

// Each column takes its width plus a blank on either side, so widths {1, 7} with '+', '-', '+',
// '+' give "+---+---------+".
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
void emit_row(const LineSink& emit, std::string& line, const std::vector<std::size_t>& widths,
              const std::vector<std::string>& cells) {
  std::vector<std::vector<std::string_view>> split;
  std::size_t height = 1;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Cells past the end of a short row read as empty, so every row fills all columns.
    split.push_back(lines_of(i < cells.size() ? std::string_view(cells[i]) : std::string_view()));
    height = std::max(height, split.back().size());
  }
  for (std::size_t at = 0; at < height; ++at) {
    line.assign(1, '|');
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (i) line += '|';
      std::string_view text = at < split[i].size() ? split[i][at] : std::string_view();
      line += ' ';
      line += text;
      // Pads to the column width and adds the right blank; the subtraction expects text no wider
      // than widths[i].
      line.append(widths[i] - display_width(text) + 1, ' ');
    }
    line += '|';
    emit(line);
  }
}

// The cell's lines broken so that none is wider than width: at blanks where
// possible, inside a word where it alone is too wide.
std::string wrap(std::string_view cell, std::size_t width) {
  std::string out;
  bool first_line = true;
  for (auto line : lines_of(cell)) {
    if (!first_line) out += '\n';
    first_line = false;
    std::size_t used = 0;
    bool line_started = false;
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t end = line.find(' ', pos);
      if (end == std::string_view::npos) end = line.size();
      std::string_view word = line.substr(pos, end - pos);
      pos = end + 1;
      // Runs of blanks give empty words that are skipped, so repeated, leading and trailing blanks
      // vanish from a wrapped line.
      if (word.empty()) continue;
      std::size_t w = display_width(word);
      if (line_started && used + 1 + w <= width) {
        out += ' ';
        out += word;
        used += 1 + w;
        continue;
      }
      if (line_started) {
        out += '\n';
        used = 0;
      }
      line_started = true;
      if (w <= width) {
        out += word;
        used = w;
        continue;
      }
      // A word wider than the column is cut between UTF-8 sequences, never inside one; at width 10
      // "Supercalifragilistic" becomes "Supercalif" and "ragilistic".
      for (std::size_t i = 0; i < word.size();) {
        const std::size_t n = platform::text::decode_utf8(word, i).length;
        const std::size_t cw = display_width(word.substr(i, n));
        // A line breaks only when it already holds something, so a character wider than the column
        // still goes out alone.
        if (used > 0 && used + cw > width) {
          out += '\n';
          used = 0;
        }
        out += word.substr(i, n);
        used += cw;
        i += n;
      }
    }
  }
  return out;
}

}  // namespace

std::string Table::render() const { return render(0); }

std::string Table::render_for_stdout() const { return render(stdout_columns()); }

std::string Table::render(std::size_t max_width) const {
  std::string out;
  emit(max_width, [&](std::string_view line) {
    if (!out.empty()) out += '\n';
    out += line;
  });
  return out;
}

void Table::print(std::size_t max_width) const {
  emit(max_width, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
}

void Table::print_for_stdout() const { print(stdout_columns()); }

// Line by line, so that printing a table holds one line of it, however
// many rows a wide cell widens.
void Table::emit(std::size_t max_width, const std::function<void(std::string_view)>& sink) const {
  std::size_t columns = header_.size();
  // Rows may hold more cells than the header, so the column count is the longest of all.
  for (const auto& row : rows_) columns = std::max(columns, row.size());
  std::vector<std::size_t> widths(columns, 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (auto line : lines_of(cells[i])) widths[i] = std::max(widths[i], display_width(line));
  };
  measure(header_);
  for (const auto& row : rows_) measure(row);

  // Each column adds "| " before and " " after its text, plus the closing "|": two columns give a
  // frame of 7.
  const std::size_t frame = 3 * columns + 1;
  std::size_t total = frame;
  for (auto w : widths) total += w;
  // Fitting needs at least one text column per column; with widths {3, 21} the total is 31, so a
  // limit of 20 fits, while 31 or 8 leave the table as it is.
  const bool fit = max_width > 0 && total > max_width && max_width >= frame + columns;
  if (fit) {
    // Takes one column from the widest each time, the first of equal ones on a tie; {3, 21} at 20
    // ends as {3, 10}.
    for (; total > max_width; --total) --*std::max_element(widths.begin(), widths.end());
  }
  auto cells = [&](const std::vector<std::string>& row) {
    if (!fit) return row;
    std::vector<std::string> wrapped;
    for (std::size_t i = 0; i < row.size(); ++i) wrapped.push_back(wrap(row[i], widths[i]));
    return wrapped;
  };

  std::string line;
  sink(rule(widths, '+', '-', '+', '+'));
  emit_row(sink, line, widths, cells(header_));
  // The rule under the header uses '=' at the crossings too, so it shows no column breaks.
  sink(rule(widths, '+', '=', '=', '+'));
  // Built once, and only when some row follows another.
  const std::string between = rows_.size() > 1 ? rule(widths, '|', '-', '+', '|') : std::string();
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (r) sink(between);
    emit_row(sink, line, widths, cells(rows_[r]));
  }
  sink(rule(widths, '+', '-', '+', '+'));
}

}  // namespace platform::term
