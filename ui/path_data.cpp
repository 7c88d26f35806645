/*
 * Walks the text once, command by command, turning each into absolute steps of a local path. The
 * reader supplies separators and numbers, while read_path_data keeps the current point, the start
 * of the open figure and the last cubic's control point, which relative, closing and smooth
 * commands depend on. Only text read to its end reaches the caller's path.
 */
#include "ui/path_data.hpp"

#include <cctype>
#include <charconv>
#include <cstddef>

namespace ui {
namespace {

// A cursor over text it does not own. The position moves past separators even when no number
// follows, but past a number only once it has been read whole.
struct reader {
  std::string_view text;
  std::size_t at = 0;

  void skip_separators() {
    while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) != 0 || text[at] == ',')) ++at;
  }
  bool at_number() {
    skip_separators();
    if (at >= text.size()) return false;
    const char ch = text[at];
    return ch == '-' || ch == '+' || ch == '.' || std::isdigit(static_cast<unsigned char>(ch)) != 0;
  }
  // Numbers run into each other ("-.56-.9", "1.02.24"): a sign or a second point starts the next one.
  bool number(double& out) {
    if (!at_number()) return false;
    std::size_t end = at;
    if (text[end] == '-' || text[end] == '+') ++end;
    bool point = false, digits = false;
    while (end < text.size()) {
      const char ch = text[end];
      if (std::isdigit(static_cast<unsigned char>(ch)) != 0) {
        digits = true;
      } else if (ch == '.' && !point) {
        point = true;
      } else {
        break;
      }
      ++end;
    }
    // A lone sign or point is no number.
    if (!digits) return false;
    std::size_t start = at;
    // from_chars accepts a minus but no leading plus, so the plus is stepped over.
    if (text[start] == '+') ++start;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, out);
    // Anything short of the whole scanned span counts as failure. An exponent is never part of the
    // span: in "1e5" the number is 1, and the e is then refused as an unknown command.
    if (ec != std::errc() || ptr != text.data() + end) return false;
    at = end;
    return true;
  }
};

}  // namespace

bool read_path_data(std::string_view data, platform::gui::path& figure) {
  platform::gui::path out;
  reader in{data};
  double x = 0, y = 0;              // current point
  double start_x = 0, start_y = 0;  // start of the open figure
  double last_cx = 0, last_cy = 0;  // second control point of the last cubic
  bool last_was_cubic = false;
  char command = 0;
  for (;;) {
    in.skip_separators();
    if (in.at >= data.size()) break;
    if (std::isalpha(static_cast<unsigned char>(data[in.at])) != 0) {
      // The letter stays in force until the next one, so "l1 2 3 4" draws two lines.
      command = data[in.at++];
    } else if (command == 0 || command == 'z' || command == 'Z') {
      return false;  // numbers without a command
    }
    const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
    // The offset is taken once per command, so all the pairs of a relative curve count from the
    // point where that curve starts.
    const double ox = relative ? x : 0, oy = relative ? y : 0;
    double v[6];
    switch (command) {
      case 'M':
      case 'm':
        if (!in.number(v[0]) || !in.number(v[1])) return false;
        x = ox + v[0];
        y = oy + v[1];
        start_x = x;
        start_y = y;
        out.move_to(x, y);
        // For example "m10 10 5 0" moves to (10, 10) and then draws a line to (15, 10).
        command = relative ? 'l' : 'L';  // further pairs are lines
        last_was_cubic = false;
        break;
      case 'L':
      case 'l':
        if (!in.number(v[0]) || !in.number(v[1])) return false;
        x = ox + v[0];
        y = oy + v[1];
        out.line_to(x, y);
        last_was_cubic = false;
        break;
      case 'H':
      case 'h':
        if (!in.number(v[0])) return false;
        x = ox + v[0];
        out.line_to(x, y);
        last_was_cubic = false;
        break;
      case 'V':
      case 'v':
        if (!in.number(v[0])) return false;
        y = oy + v[0];
        out.line_to(x, y);
        last_was_cubic = false;
        break;
      case 'C':
      case 'c':
        for (double& n : v) {
          if (!in.number(n)) return false;
        }
        out.bezier_to(ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
        last_cx = ox + v[2];
        last_cy = oy + v[3];
        x = ox + v[4];
        y = oy + v[5];
        last_was_cubic = true;
        break;
      case 'S':
      case 's': {
        for (int i = 0; i < 4; ++i) {
          if (!in.number(v[i])) return false;
        }
        // The first control point mirrors the last cubic's second one, or is the current point after anything else.
        const double c1x = last_was_cubic ? 2 * x - last_cx : x;
        // With the current point at y = 10 and the last control point at y = 8, the mirrored one
        // lies at y = 12.
        const double c1y = last_was_cubic ? 2 * y - last_cy : y;
        out.bezier_to(c1x, c1y, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        last_cx = ox + v[0];
        last_cy = oy + v[1];
        x = ox + v[2];
        y = oy + v[3];
        last_was_cubic = true;
        break;
      }
      case 'Z':
      case 'z':
        out.close();
        // Closing returns to the figure's start, and a relative command after it counts from
        // there.
        x = start_x;
        y = start_y;
        last_was_cubic = false;
        break;
      default: return false;
    }
  }
  // Empty data and an outline that draws before its first move are both refused.
  if (out.steps.empty() || out.steps.front().what != platform::gui::path::step::move) return false;
  // Reached only after a complete read, which is what leaves the caller's path as it was on every
  // failure above.
  figure.steps.insert(figure.steps.end(), out.steps.begin(), out.steps.end());
  return true;
}

}  // namespace ui
