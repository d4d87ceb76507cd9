#include "simtool/scenario/RunPage.h"

#include <algorithm>

#include "simboard/FaultEffects.h"

namespace {

// The plot's geometry, in pixels: the lanes' names on the left, the time axis under them.
constexpr int kLeft = 115;
constexpr int kPlotWidth = 960;
constexpr int kRight = 30;  // room for the last label of the axis
constexpr int kTop = 10;
constexpr int kSwitchHeight = 14;  // a digital channel's lane, and the calls' and steps'
constexpr int kValueHeight = 40;   // an analog channel's or a counter's
constexpr int kLaneGap = 8;
// A trace keeps off its lane's edges, so that a value of 0 is not read as the next lane's.
constexpr int kLanePadding = 3;
constexpr int kAxisHeight = 30;
constexpr int kMarkRadius = 5;
// Ticks on the time axis, at most; their spacing is 1, 2 or 5 times a power of ten.
constexpr std::int64_t kMostAxisTicks = 10;

constexpr const char* kPassColour = "#1a7f37";
constexpr const char* kFailColour = "#d1242f";

constexpr const char* kStyle =
    "body{font:14px/1.4 sans-serif;margin:1em 2em;color:#222}"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.5em}"
    ".verdict{font-weight:bold;padding:.4em .6em;border-radius:4px;color:#fff}"
    ".verdict.pass{background:#1a7f37}.verdict.fail{background:#d1242f}"
    ".first-failure{border:2px solid #d1242f;padding:.5em .7em;margin:.8em 0;"
    "background:#fff0f0;white-space:pre-wrap}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;"
    "text-align:left;vertical-align:top;white-space:pre-wrap}"
    "tr.pass td.verdict{color:#1a7f37}tr.fail td.verdict{color:#d1242f;font-weight:bold}"
    "pre{background:#f6f6f6;padding:.5em;overflow-x:auto}"
    "svg{background:#fff;border:1px solid #ddd;max-width:100%;height:auto}"
    "svg text{font:11px sans-serif;fill:#444}"
    ".lane{fill:#f2f4f7}.trace{fill:none;stroke:#2060c0;stroke-width:1.5}"
    ".tick{stroke:#ddd}.call{stroke:#777}";

// "12.345" seconds from microseconds, the decimal mark a point whatever the locale.
std::string SecondsText(std::int64_t microseconds) {
  const bool negative = microseconds < 0;
  const std::int64_t millis = (negative ? -microseconds : microseconds) / 1000;
  const std::string fraction = std::to_string(1000 + millis % 1000);  // "1005": ".005"
  std::string text = negative ? "-" : "";
  text.append(std::to_string(millis / 1000)).append(".").append(fraction, 1, 3);
  return text;
}

// An axis label: "12.5 s", trailing zeros of the fraction dropped.
std::string AxisText(std::int64_t microseconds) {
  std::string text = SecondsText(microseconds);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + " s";
}

// Keeps what `at` orders, the newest always and the others at least `spacing` apart, and no
// more than `most`: a newest kept too close to the one before it gives way to the newcomer,
// and a full list is thinned to every other one, the spacing then as wide as the kept ones
// need.
template <typename T, typename TimeOf>
void Keep(std::vector<T>& kept, std::int64_t& spacing, std::size_t most, T item, TimeOf at) {
  const std::size_t size = kept.size();
  if (size > 1 && at(kept[size - 1]) - at(kept[size - 2]) < spacing) {
    kept.back() = item;
    return;
  }
  kept.push_back(item);
  if (kept.size() <= most) return;
  const T newest = kept.back();
  std::size_t to = 0;
  for (std::size_t from = 0; from < kept.size(); from += 2) kept[to++] = kept[from];
  kept.resize(to);
  if (at(kept.back()) != at(newest)) kept.push_back(newest);
  spacing = std::max<std::int64_t>(
      {1, 2 * spacing, 2 * (at(kept.back()) - at(kept.front())) / static_cast<std::int64_t>(most)});
}

struct Lane {
  std::string name;
  bool steps;  // a switch's values, drawn as steps; others as lines between the looks
  int top;
  int height;
  std::int64_t lowest;  // the values the lane spans
  std::int64_t highest;
};

// The page's geometry: a lane per channel, then the host's calls and the steps on no channel.
class Plot {
 public:
  Plot(const RunPage& page, const RunTrace& trace)
      : start_(page.start), span_(std::max<std::int64_t>(1, page.end - page.start)) {
    int top = kTop;
    int place = 0;
    for (const ChannelRange& range : kChannels) {
      for (int i = 0; i < range.count; ++i, ++place) {
        std::int64_t highest = range.onOff ? 1 : kAnalogFullScale;
        std::int64_t lowest = 0;
        for (const RunTrace::Sample& sample : trace.samples()) {
          highest = std::max<std::int64_t>(highest, sample.values[place]);
          lowest = std::min<std::int64_t>(lowest, sample.values[place]);
        }
        const int height = range.onOff ? kSwitchHeight : kValueHeight;
        lanes_.push_back({PageChannelName(place), range.onOff, top, height, lowest, highest});
        top += height + kLaneGap;
      }
    }
    for (const char* name : {"calls", "steps"}) {
      lanes_.push_back({name, true, top, kSwitchHeight, 0, 1});
      top += kSwitchHeight + kLaneGap;
    }
    height_ = top + kAxisHeight;
  }

  int X(std::int64_t at) const {
    const std::int64_t offset = std::clamp<std::int64_t>(at - start_, 0, span_);
    return kLeft + static_cast<int>(offset * kPlotWidth / span_);
  }
  int Y(const Lane& lane, std::int64_t value) const {
    const std::int64_t range = std::max<std::int64_t>(1, lane.highest - lane.lowest);
    const int inner = lane.height - 2 * kLanePadding;
    return lane.top + kLanePadding + inner -
           static_cast<int>((value - lane.lowest) * inner / range);
  }
  static int Middle(const Lane& lane) { return lane.top + lane.height / 2; }

  const std::vector<Lane>& lanes() const { return lanes_; }
  const Lane& calls() const { return lanes_[kPageChannels]; }
  const Lane& steps() const { return lanes_[kPageChannels + 1]; }
  int height() const { return height_; }
  std::int64_t start() const { return start_; }
  std::int64_t span() const { return span_; }

 private:
  std::int64_t start_;
  std::int64_t span_;
  std::vector<Lane> lanes_;
  int height_ = 0;
};

int Place(const Channel& channel) {
  int place = 0;
  for (const ChannelRange& range : kChannels) {
    if (range.kind == channel.kind) return place + channel.index;
    place += range.count;
  }
  return 0;
}

std::string Number(std::int64_t value) {
  return std::to_string(value);
}

// A channel's values: a switch's as a line of steps, another's as a line from look to look,
// which claims no more than the looks saw; a point where a value changes, none where it stays.
std::string Trace(const Plot& plot, const RunTrace& trace, int place, std::int64_t end) {
  const Lane& lane = plot.lanes()[static_cast<std::size_t>(place)];
  std::string points;
  int lastX = -1;
  int lastY = -1;
  const auto point = [&](int x, int y) {
    if (x == lastX && y == lastY) return;
    if (!points.empty()) points += ' ';
    points.append(Number(x)).append(",").append(Number(y));
    lastX = x;
    lastY = y;
  };
  int previousX = -1;  // the look before, where a line from a level that stayed leaves it
  for (const RunTrace::Sample& sample : trace.samples()) {
    const int x = plot.X(sample.at);
    const int y = plot.Y(lane, sample.values[place]);
    if (lastY < 0 || y != lastY) {
      if (lastY >= 0) point(lane.steps ? x : previousX, lastY);
      point(x, y);
    }
    previousX = x;
  }
  if (lastY >= 0) point(plot.X(end), lastY);
  return points;
}

std::string Svg(const RunPage& page, const RunTrace& trace) {
  const Plot plot(page, trace);
  const int width = kLeft + kPlotWidth + kRight;
  const int bottom = plot.steps().top + plot.steps().height;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) +
                    "\" height=\"" + Number(plot.height()) + "\" viewBox=\"0 0 " + Number(width) +
                    " " + Number(plot.height()) + "\">\n";
  std::int64_t every = 1000;
  for (int factor = 0; plot.span() / every > kMostAxisTicks; factor = (factor + 1) % 3) {
    every = every * (factor == 1 ? 5 : 2) / (factor == 1 ? 2 : 1);
  }
  for (std::int64_t at = 0; at <= plot.span(); at += every) {
    const std::string x = Number(plot.X(plot.start() + at));
    svg.append("<line class=\"tick\" x1=\"").append(x).append("\" y1=\"").append(Number(kTop));
    svg.append("\" x2=\"").append(x).append("\" y2=\"").append(Number(bottom));
    svg.append("\"/><text x=\"").append(x).append("\" y=\"").append(Number(bottom + 16));
    svg.append("\" text-anchor=\"middle\">").append(AxisText(at)).append("</text>\n");
  }
  for (const Lane& lane : plot.lanes()) {
    svg +=
        "<rect class=\"lane\" x=\"" + Number(kLeft) + "\" y=\"" + Number(lane.top) + "\" width=\"" +
        Number(kPlotWidth) + "\" height=\"" + Number(lane.height) + "\"/><text x=\"4\" y=\"" +
        Number(Plot::Middle(lane) + 4) + "\">" + lane.name +
        (lane.height == kValueHeight ? " (" + Number(lane.lowest) + "-" + Number(lane.highest) + ")"
                                     : "") +
        "</text>\n";
  }
  for (const PageFault& fault : page.faults) {
    if (!fault.begun) continue;
    const Lane* lane =
        fault.channel ? &plot.lanes()[static_cast<std::size_t>(Place(*fault.channel))] : nullptr;
    const int top = lane != nullptr ? lane->top - 2 : kTop;
    const int height = lane != nullptr ? lane->height + 4 : bottom - kTop;
    const int x = plot.X(fault.from);
    svg += "<rect class=\"fault\" x=\"" + Number(x) + "\" y=\"" + Number(top) + "\" width=\"" +
           Number(std::max(2, plot.X(std::min(fault.until, page.end)) - x)) + "\" height=\"" +
           Number(height) + "\" fill=\"#f0a020\" fill-opacity=\"0.3\"><title>" +
           HtmlText(fault.text) + "</title></rect>\n";
  }
  for (int place = 0; place < kPageChannels; ++place) {
    const std::string points = Trace(plot, trace, place, page.end);
    if (!points.empty()) svg += "<polyline class=\"trace\" points=\"" + points + "\"/>\n";
  }
  const Lane& calls = plot.calls();
  std::string ticks;
  int lastTick = -1;
  for (const std::int64_t at : trace.callTicks()) {
    // One tick a pixel: calls closer than that look the same.
    if (plot.X(at) == lastTick) continue;
    lastTick = plot.X(at);
    ticks.append("M").append(Number(lastTick)).append(" ").append(Number(calls.top));
    ticks.append("v").append(Number(calls.height));
  }
  if (!ticks.empty()) svg += "<path class=\"call\" d=\"" + ticks + "\"/>";
  svg += "\n";
  for (const PageMark& mark : trace.marks()) {
    const char* colour = mark.passed ? kPassColour : kFailColour;
    svg += std::string("<g class=\"mark ") + (mark.passed ? "pass" : "fail") + "\" data-at=\"" +
           SecondsText(mark.at - page.start) + "\"><title>" + HtmlText(mark.text) + "</title>";
    std::vector<const Lane*> lanes;
    for (const Channel& channel : mark.channels) {
      lanes.push_back(&plot.lanes()[static_cast<std::size_t>(Place(channel))]);
    }
    if (lanes.empty()) lanes.push_back(&plot.steps());
    for (const Lane* lane : lanes) {
      const std::string y = Number(Plot::Middle(*lane));
      if (mark.from < mark.at) {
        svg.append("<line x1=\"").append(Number(plot.X(mark.from))).append("\" y1=\"").append(y);
        svg.append("\" x2=\"").append(Number(plot.X(mark.at))).append("\" y2=\"").append(y);
        svg.append("\" stroke=\"").append(colour);
        svg.append("\" stroke-width=\"3\" stroke-opacity=\"0.6\"/>");
      }
      svg += "<circle cx=\"" + Number(plot.X(mark.at)) + "\" cy=\"" + y + "\" r=\"" +
             Number(kMarkRadius) + "\" fill=\"" + colour + "\" data-channel=\"" + lane->name +
             "\"/>";
    }
    svg += "</g>\n";
  }
  return svg + "</svg>\n";
}

const char* VerdictClass(bool passed) {
  return passed ? "pass" : "fail";
}

}  // namespace

void RunTrace::Look(const BoardState& state, std::int64_t at) {
  Sample sample{at, {}};
  int place = 0;
  for (const ChannelRange& range : kChannels) {
    for (int i = 0; i < range.count; ++i) {
      sample.values[place++] = ReadChannel(state, range.kind, i, at);
    }
  }
  Keep(samples_, sampleSpacing_, kMostPageSamples, sample,
       [](const Sample& kept) { return kept.at; });
}

void RunTrace::Logged(const LoggedCall& call, bool brief) {
  const bool host = !call.function.empty() && call.change.empty();
  if (brief && !host) return;
  if (host) {
    ++callCount_;
    // A call on the wall clock has no board time: the board's time is the wall clock's then.
    // On a virtual clock, one that does not step it (CloseDevice) has none either: it was
    // made at the board time of the call before.
    std::int64_t at = call.boardTime.value_or(call.time);
    if (!call.boardTime && lastBoardTime_) at = *lastBoardTime_;
    if (call.boardTime) lastBoardTime_ = call.boardTime;
    if (!callTicks_.empty()) at = std::max(at, callTicks_.back());
    Keep(callTicks_, tickSpacing_, kMostPageCallTicks, at, [](std::int64_t tick) { return tick; });
  }
  std::string text = CallText(call);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  listed_.push_back(std::move(text));
  if (listed_.size() > kPageListedCalls) listed_.pop_front();
}

std::string PageChannelName(int place) {
  for (const ChannelRange& range : kChannels) {
    if (place < range.count) return range.word + std::to_string(place + kFirstChannel);
    place -= range.count;
  }
  return {};
}

std::string HtmlText(std::string_view text) {
  std::string html;
  html.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      case '\t':
      case '\n':
        html += c;
        break;
      default:
        html += static_cast<unsigned char>(c) < 0x20 || c == '\x7f' ? '?' : c;
    }
  }
  return html;
}

std::string RunPageDocument(const RunPage& page, const RunTrace& trace) {
  // No script, nothing from anywhere: a page that someone's text got into still runs nothing.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>" +
      HtmlText(page.title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" +
      HtmlText(page.title) + "</h1>\n<p class=\"verdict " + VerdictClass(page.passed) + "\">" +
      HtmlText(page.summary) + "</p>\n";
  const auto failed = std::find_if(page.cases.begin(), page.cases.end(),
                                   [](const JUnitCase& c) { return !c.passed; });
  if (failed != page.cases.end()) {
    html += "<div class=\"first-failure\"><strong>First failure:</strong> " +
            HtmlText(failed->name) + "\n" + HtmlText(failed->message) + "</div>\n";
  }
  html += "<p>Board time from the run's start, " + AxisText(page.end - page.start) + " in all; " +
          std::to_string(trace.samples().size()) + " looks at the board.</p>\n" + Svg(page, trace);

  html +=
      "<h2>Steps judged</h2>\n<table class=\"marks\">\n"
      "<tr><th>board time</th><th>verdict</th><th>step</th></tr>\n";
  for (const PageMark& mark : trace.marks()) {
    html += std::string("<tr class=\"") + VerdictClass(mark.passed) + "\"><td>" +
            SecondsText(mark.at - page.start) + " s</td><td class=\"verdict\">" +
            (mark.passed ? "ok" : "FAIL") + "</td><td>" + HtmlText(mark.text) + "</td></tr>\n";
  }
  html +=
      "</table>\n<h2>Results</h2>\n<table class=\"cases\">\n"
      "<tr><th>verdict</th><th>case</th><th>why, or what was seen</th></tr>\n";
  for (const JUnitCase& c : page.cases) {
    const char* verdict = c.skipped ? "not run" : c.passed ? "ok" : "FAIL";
    html += std::string("<tr class=\"") + VerdictClass(c.passed) + "\"><td class=\"verdict\">" +
            verdict + "</td><td>" + HtmlText(c.name) + "</td><td>" +
            HtmlText(c.passed && !c.skipped ? c.output : c.message) + "</td></tr>\n";
  }
  html +=
      "</table>\n<h2>Faults</h2>\n<table class=\"faults\">\n"
      "<tr><th>fault</th><th>fired</th><th>ended</th></tr>\n";
  for (const PageFault& fault : page.faults) {
    html += "<tr><td>" + HtmlText(fault.text) + "</td><td>" +
            (fault.begun ? SecondsText(fault.from - page.start) + " s" : "never") + "</td><td>" +
            (fault.begun && fault.until <= page.end ? SecondsText(fault.until - page.start) + " s"
                                                    : "") +
            "</td></tr>\n";
  }
  html += "</table>\n<h2>Calls</h2>\n<p>" + std::to_string(trace.callCount()) +
          " calls by the host program";
  if (!trace.listed().empty()) {
    html += "; the log's last " + std::to_string(trace.listed().size()) + " lines:";
  }
  html += "</p>\n<pre class=\"calls\">";
  for (const std::string& line : trace.listed()) html += HtmlText(line) + "\n";
  return html + "</pre>\n</body>\n</html>\n";
}
