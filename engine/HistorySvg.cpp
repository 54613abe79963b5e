/*
 * Draws a host's history as one SVG text, appended piece by piece to a single string.
 * HistoryRangeSvg picks minute or hour figures for a range ending about now and hands them to
 * HistorySvg, which has the columns, value axis and ticks worked out by the shared chart code and
 * maps them to coordinates. SVG paints in document order, so the shades come first, then grid and
 * labels, then the median line and the frame. Nothing but constants is kept between calls.
 */
#include "engine/HistorySvg.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/HistoryColumns.h"

namespace hw {
namespace {

// The desktop chart's margins, so that both read alike.
constexpr double kLeft = 62, kRight = 18, kTop = 26, kBottom = 50;
constexpr double kStripGap = 3, kStripHeight = 7;
constexpr double kFontSize = 11, kLineHeight = 14;

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A shade seen through at alpha over the white plot, as one opaque colour.
Rgb Over(Rgb c, double alpha) {
  auto mix = [&](int v) { return static_cast<int>(std::lround(255 * (1 - alpha) + v * alpha)); };
  return {mix(c.r), mix(c.g), mix(c.b)};
}
const Rgb kBand = Over({64, 112, 200}, 70 / 255.0);
const Rgb kOutage = Over({220, 50, 40}, 42 / 255.0);

tm Local(int64_t t) {
  time_t when = static_cast<time_t>(t);
  tm out{};
  localtime_r(&when, &out);
  return out;
}

void Add(std::string& out, double v) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f", v);
  // "12.0" as "12": a fifth of the drawing's bytes are such figures.
  if (n > 2 && text[n - 1] == '0' && text[n - 2] == '.') text[n - 2] = 0;
  out += text;
}

struct Tick {
  int64_t time;
  std::string first, second;  // the label's lines
};

// The time axis' ticks with their labels, as the History window writes them.
std::vector<Tick> TimeTicks(int64_t from, int64_t to, double width) {
  HistoryTimeStep step;
  std::vector<Tick> ticks;
  char text[32];
  int lastDay = -1;
  bool first = true;
  for (int64_t t : HistoryTimeTicks(from, to, width, &step)) {
    const tm when = Local(t);
    Tick& tick = ticks.emplace_back();
    tick.time = t;
    if (step.seconds != 0 && step.seconds < 86400) {
      std::snprintf(text, sizeof text, "%02d:%02d", when.tm_hour, when.tm_min);
      tick.first = text;
      // One number per calendar day, as tm_yday stays below 400; the date is written only where it
      // changes, so at the first tick of each day.
      const int day = when.tm_year * 400 + when.tm_yday;
      if (day != lastDay) {
        std::snprintf(text, sizeof text, "%s %d %s", kDays[static_cast<size_t>(when.tm_wday)], when.tm_mday,
                      kMonths[static_cast<size_t>(when.tm_mon)]);
        tick.second = text;
      }
      lastDay = day;
    } else if (step.seconds != 0) {
      std::snprintf(text, sizeof text, "%d %s", when.tm_mday, kMonths[static_cast<size_t>(when.tm_mon)]);
      tick.first = text;
    } else {
      tick.first = kMonths[static_cast<size_t>(when.tm_mon)];
      // January and the first tick carry the year, so that even a range without a January shows
      // which year it is in.
      if (when.tm_mon == 0 || first) tick.second = std::to_string(when.tm_year + 1900);
    }
    first = false;
  }
  return ticks;
}

// What one column of the drawing gathers, and where it stands.
struct Column : HistoryColumn {
  double x = 0;
};

}  // namespace

std::string HexColour(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r & 255, c.g & 255, c.b & 255);
  return text;
}

std::string HistorySvg(const std::vector<HistoryEntry>& entries, int64_t unit, int64_t from, int64_t to,
                       SvgChart size) {
  unit = unit > 0 ? unit : 60;
  // At least a minute keeps xOf from dividing by zero, and the least size of 120 leaves 40 by 44
  // units for the plot inside the margins.
  to = std::max(to, from + 60);
  const double width = std::max(120, size.width), height = std::max(120, size.height);
  const double left = kLeft, top = kTop, plotWidth = width - kLeft - kRight, plotHeight = height - kTop - kBottom;
  const double right = left + plotWidth, bottom = top + plotHeight;
  auto xOf = [&](int64_t t) { return left + plotWidth * double(t - from) / double(to - from); };

  // The columns: one a figure where they are few, else a stretch of the clock at least
  // two units of width wide, aligned on the local clock.
  const HistoryColumns gathered = GatherHistoryColumns(entries, unit, from, to, plotWidth, Local(from).tm_gmtoff);
  const int64_t bin = gathered.bin;
  std::vector<Column> columns;
  columns.reserve(gathered.columns.size());
  for (const HistoryColumn& g : gathered.columns) {
    Column& c = columns.emplace_back();
    static_cast<HistoryColumn&>(c) = g;
    c.x = xOf(g.at);
  }

  // The value axis: from 0 to a round figure above the highest band.
  const HistoryValueAxis axis = ValueAxisFor(gathered.columns);
  const double stepUs = axis.stepUs, topUs = axis.topUs;
  auto yOf = [&](double us) { return bottom - plotHeight * std::min(us, topUs) / topUs; };
  auto clampX = [&](double x) { return std::clamp(x, left, right); };
  // Half the width a column covers: half its bin, or half its own figure where each stands alone,
  // and never less than 0.5 so that it stays visible. A minute in an hour on 700 units is 11.7
  // wide, so this gives 5.8.
  auto halfWidth = [&](const Column& c) {
    return std::max(
        0.5, bin != 0 ? plotWidth * double(bin) / double(to - from) / 2 : (xOf(c.last + unit) - xOf(c.first)) / 2);
  };

  std::string out;
  out.reserve(16384 + columns.size() * 160);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 ";
  Add(out, width);
  out += ' ';
  Add(out, height);
  out += "\" font-family=\"sans-serif\" font-size=\"";
  Add(out, kFontSize);
  out += "\">";
  // Columns at the ends of the range may reach past the plot, so x is cut to it and a rectangle
  // with nothing left is not written. The caller keeps y within bounds.
  auto rect = [&](double x0, double y0, double x1, double y1, const std::string& fill) {
    x0 = clampX(x0), x1 = clampX(x1);
    if (x1 <= x0) return;
    out += "<rect x=\"";
    Add(out, x0);
    out += "\" y=\"";
    Add(out, y0);
    out += "\" width=\"";
    Add(out, x1 - x0);
    out += "\" height=\"";
    Add(out, y1 - y0);
    out += "\" fill=\"" + fill + "\"/>";
  };
  // Leaves a space after each point; whoever ends a point list overwrites the last one with the
  // closing quote.
  auto point = [&](double x, double y) {
    Add(out, clampX(x));
    out += ',';
    Add(out, y);
    out += ' ';
  };
  out += "<g shape-rendering=\"crispEdges\">";
  rect(left, top, right, bottom, "#ffffff");

  // Stretches without a reply, and the loss strip: neighbouring columns of one colour
  // as one rectangle, so that no seam shows between them.
  struct Span {
    // x1 below x0 marks a span with nothing open.
    double x0 = 0, x1 = -1;
    std::string fill;
  };
  // Holds one rectangle back and widens it while columns of the same fill follow within 0.5;
  // another fill or a gap writes it out first. An empty fill only ends the open span. Columns must
  // come from left to right.
  auto extend = [&](Span& span, double x0, double x1, const std::string& fill, double y0, double y1) {
    if (span.x1 >= span.x0 && (fill != span.fill || x0 > span.x1 + 0.5)) {
      rect(span.x0, y0, span.x1, y1, span.fill);
      span.x1 = span.x0 - 1;
    }
    if (fill.empty()) return;
    if (span.x1 < span.x0) span = {x0, x1, fill};
    span.x1 = std::max(span.x1, x1);
  };
  const std::string outage = HexColour(kOutage);
  const double stripTop = bottom + kStripGap, stripBottom = stripTop + kStripHeight;
  Span outages, strip;
  for (const Column& c : columns) {
    const double w = halfWidth(c);
    extend(outages, c.x - w, c.x + w, c.received == 0 ? outage : std::string(), top, bottom);
    extend(strip, c.x - w, c.x + w, HexColour(LossColour(c.worstLoss)), stripTop, stripBottom);
  }
  // The last spans are still held back; an empty fill writes them.
  extend(outages, 0, 0, {}, top, bottom);
  extend(strip, 0, 0, {}, stripTop, stripBottom);

  // Runs of neighbouring columns with replies: a band and a line each.
  const std::vector<std::pair<size_t, size_t>> runs = ReplyRuns(columns, unit, bin);
  out += "</g>";
  const std::string band = HexColour(kBand);
  for (auto [i, j] : runs) {
    // A single column has no neighbour to span a polygon with, so it gets a bar at most 6 wide and
    // at least 1 high.
    if (j - i == 1) {
      const Column& c = columns[i];
      const double w = std::min(halfWidth(c), 3.0);
      rect(c.x - w, yOf(c.p90Us), c.x + w, yOf(c.p90Us) + std::max(1.0, yOf(c.p10Us) - yOf(c.p90Us)), band);
      continue;
    }
    out += "<polygon fill=\"" + band + "\" points=\"";
    for (size_t k = i; k < j; ++k) point(columns[k].x, yOf(columns[k].p90Us));
    for (size_t k = j; k-- > i;) point(columns[k].x, yOf(columns[k].p10Us));
    out.back() = '"';
    out += "/>";
  }

  // The grid and the axes over the shades.
  out += "<g stroke=\"#000000\" stroke-opacity=\"0.11\">";
  const double stepMs = stepUs / 1000;
  // The fewest decimals that show the step exactly, at most 3: a step of 2500 µs is 2.5 ms, fails
  // at 0 decimals and fits at 1.
  int decimals = 3;
  for (int d = 0; d < 3; ++d) {
    const double scaled = stepMs * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-6) {
      decimals = d;
      break;
    }
  }
  std::vector<std::pair<double, std::string>> valueLabels;
  char text[32];
  // Half a step of slack, since rounding in the repeated sum could otherwise lose the line at
  // topUs.
  for (double v = 0; v <= topUs + stepUs / 2; v += stepUs) {
    const double y = yOf(v);
    out += "<line x1=\"";
    Add(out, left);
    out += "\" y1=\"";
    Add(out, y);
    out += "\" x2=\"";
    Add(out, right);
    out += "\" y2=\"";
    Add(out, y);
    out += "\"/>";
    std::snprintf(text, sizeof text, "%.*f", decimals, v / 1000);
    valueLabels.emplace_back(y, text);
  }
  const std::vector<Tick> ticks = TimeTicks(from, to, plotWidth);
  for (const Tick& t : ticks) {
    const double x = xOf(t.time);
    out += "<line x1=\"";
    Add(out, x);
    out += "\" y1=\"";
    Add(out, top);
    out += "\" x2=\"";
    Add(out, x);
    out += "\" y2=\"";
    Add(out, bottom);
    out += "\"/>";
  }
  out += "</g><g fill=\"#202020\" text-anchor=\"end\">";
  for (const auto& [y, label] : valueLabels) {
    out += "<text x=\"";
    Add(out, left - 6);
    out += "\" y=\"";
    Add(out, y + 4);
    out += "\">" + label + "</text>";
  }
  out += "</g><g fill=\"#202020\" text-anchor=\"middle\">";
  // Baselines: the first line lies 24 below the plot, the second 38, both within the bottom margin
  // of 50.
  const double labelTop = bottom + kStripGap + kStripHeight + 3 + kFontSize;
  for (const Tick& t : ticks) {
    const double x = xOf(t.time);
    for (int line = 0; line < 2; ++line) {
      const std::string& label = line == 0 ? t.first : t.second;
      if (label.empty()) continue;
      out += "<text x=\"";
      Add(out, x);
      out += "\" y=\"";
      Add(out, labelTop + line * kLineHeight);
      out += "\">" + label + "</text>";
    }
  }
  out += "</g><text x=\"4\" y=\"17\" fill=\"#202020\">Round trip (ms)</text>";

  // The median line over everything, in runs of one colour.
  out += "<g fill=\"none\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
  // Loss in steps of 2 percent, so that columns of nearly equal loss share one polyline: 0.031
  // becomes level 2, drawn as 0.04. The strip keeps the exact loss.
  auto level = [](const Column& c) { return static_cast<int>(std::lround(c.worstLoss * 50)); };
  for (auto [i, j] : runs) {
    if (j - i == 1) {
      const Column& c = columns[i];
      const double w = std::min(halfWidth(c), 3.0);
      out += "<polyline stroke=\"" + HexColour(LossColour(level(c) / 50.0)) + "\" points=\"";
      point(c.x - w, yOf(c.medianUs));
      point(c.x + w, yOf(c.medianUs));
      out.back() = '"';
      out += "/>";
      continue;
    }
    // Each segment takes the colour of the column at its right end, and each polyline starts at
    // the column before, so that colours meet without a gap: levels 0, 0, 5, 5 give one line over
    // the first two columns and one over the last three.
    for (size_t k = i + 1; k < j;) {
      const int colour = level(columns[k]);
      out += "<polyline stroke=\"" + HexColour(LossColour(colour / 50.0)) + "\" points=\"";
      point(columns[k - 1].x, yOf(columns[k - 1].medianUs));
      for (; k < j && level(columns[k]) == colour; ++k) point(columns[k].x, yOf(columns[k].medianUs));
      out.back() = '"';
      out += "/>";
    }
  }
  out += "</g><rect x=\"";
  Add(out, left);
  out += "\" y=\"";
  Add(out, top);
  out += "\" width=\"";
  Add(out, plotWidth);
  out += "\" height=\"";
  Add(out, plotHeight);
  out += "\" fill=\"none\" stroke=\"#a0a0a0\"/>";
  // Columns exist for unanswered requests too, so an outage over the whole range shows its shade
  // and not this text.
  if (columns.empty()) {
    out += "<text x=\"";
    Add(out, left + plotWidth / 2);
    out += "\" y=\"";
    Add(out, top + plotHeight / 2 + 4);
    out += "\" text-anchor=\"middle\" fill=\"#808080\">No round trips recorded in this time</text>";
  }
  out += "</svg>";
  return out;
}

std::string HistoryRangeSvg(const std::vector<HistoryEntry>& minutes, const std::vector<HistoryEntry>& hours,
                            uint32_t minuteSlots, int64_t now, int64_t seconds, SvgChart size) {
  // Ends at the next full minute, so that the running one is included: now 1000 gives 1020.
  const int64_t end = (now / 60 + 1) * 60;
  const int64_t from = end - seconds;
  const int64_t minuteSpan = int64_t{minuteSlots != 0 ? minuteSlots : 2880} * 60;
  // Minutes are used only when their ring spans the whole range: with 2880 slots, 48 hours is
  // drawn from minutes and 7 days from hours.
  const bool useMinutes = end - from <= minuteSpan && from >= now - minuteSpan - 60;
  return HistorySvg(useMinutes ? minutes : hours, useMinutes ? 60 : 3600, from, end, size);
}

}  // namespace hw
