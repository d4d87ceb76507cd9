// The simulated board's panel: draws the state the server pushes (Server-Sent Events on
// /api/events) and sends the user's changes to POST /api/state, and signals to
// POST /api/signal. Its controls are built from
// the board's inputs and their ranges (/api/inputs), so that they take what the board takes.
"use strict";

// The page was opened with its key in the address; the server traded it for a cookie, so it
// leaves the address bar and the history.
if (new URLSearchParams(location.search).has("token")) history.replaceState(null, "", "/");

const kTimelineMs = 60000;
const kShownCalls = 12;
const kFullScale = 255;
const kVoltsPerCode = 5 / 255;
// A lost stream is opened again after this wait, doubled at each failure up to the longest.
const kRetryMs = 1000;
const kLongestRetryMs = 8000;
// The timeline's lines, with their colours and their names in the legend; the digital outputs
// are bars below them.
const kLines = [
  { label: "Analog output 1", color: "#2b6cb0", value: (state) => state.analog_outputs[0] },
  { label: "Analog output 2", color: "#c05621", value: (state) => state.analog_outputs[1] },
  { label: "Analog input 1", color: "#2f9e44", value: (state) => state.analog_inputs[0] },
  { label: "Analog input 2", color: "#862e9c", value: (state) => state.analog_inputs[1] },
];
const kBars = { label: "Digital outputs 1–8 (bars, while on)", color: "#ffb020" };

const $ = (id) => document.getElementById(id);
const make = (tag, properties = {}, ...children) => {
  const element = Object.assign(document.createElement(tag), properties);
  element.append(...children);
  return element;
};

let inputs = null;       // the board's inputs and their ranges
let board = null;        // the last state document
const samples = [];      // {time, state}: the states of the last minute
const shownCalls = [];   // the last calls, newest last
const controls = { lamps: [], levels: [], switches: [], sliders: [], counters: [] };

// Changes of inputs go to the server one at a time, in the order made, so that a slider's
// last value is the one that stays; changes made while one is on its way wait, and a wait
// that holds a change of the same inputs takes the newer values instead of growing (pulses,
// which add up, always queue).
const queue = [];
let sending = false;

function change(inputs) {
  const last = queue[queue.length - 1];
  const names = Object.keys(inputs).join();
  if (last && Object.keys(last).join() === names && !("pulses" in inputs)) {
    for (const [name, value] of Object.entries(inputs)) {
      last[name] = Array.isArray(value) ? value.map((entry, i) => (entry === null ? last[name][i] : entry)) : value;
    }
  } else {
    queue.push(inputs);
  }
  if (!sending) send();
}

// Sends the waiting changes; the server answers each with the new state, which every page
// also gets as an event.
async function send() {
  sending = true;
  while (queue.length > 0) {
    const inputs = queue.shift();
    try {
      const response = await fetch("/api/state", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(inputs),
      });
      const answer = await response.json();
      if (!response.ok) showProblem(answer.error);
    } catch (error) {
      showProblem("The server cannot be reached: " + error.message);
    }
  }
  sending = false;
}

// Puts a signal on the chosen input, or takes it off; the server says what it refuses.
async function signal(words) {
  try {
    const response = await fetch("/api/signal", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ words: [...$("signal-input").value.split(" "), ...words] }),
    });
    const answer = await response.json();
    showProblem(response.ok ? "" : answer.error);
  } catch (error) {
    showProblem("The server cannot be reached: " + error.message);
  }
}

// A list of `count` nulls with one entry set: only that input changes.
function only(count, index, value) {
  const list = new Array(count).fill(null);
  list[index] = value;
  return list;
}

function showProblem(text) {
  $("problem").textContent = text || "";
  $("problem").hidden = !text;
}

// Z8055_BOARD sends the programs' calls to a z8055-server: the board on this page is not the
// one they use, and the page says which server they go to and whether it answers.
function showNetwork(server) {
  const text = !server ? ""
    : "z8055 and the programs on the device library use the board of the z8055-server at " +
      server.address + " (Z8055_BOARD), not the simulated board below. " +
      (server.answers ? "It answers: " + server.text + "."
                      : "It does not answer (" + server.verdict + "): " + server.text + ".");
  $("network").textContent = text;
  $("network").hidden = !text;
  $("network").className = server && server.answers ? "answers" : "";
}

function showConnection(text, live) {
  $("connection").textContent = text;
  $("connection").className = live ? "live" : "lost";
}

function build(state) {
  state.digital_outputs.forEach((_, i) => {
    const lamp = make("span", { className: "lamp" });
    const item = make("li", {}, lamp, String(i + 1));
    item.setAttribute("role", "img");
    $("lamps").append(item);
    controls.lamps.push(item);
  });
  state.analog_outputs.forEach((_, i) => {
    const id = "level-" + (i + 1);
    const meter = make("meter", { id, min: 0, max: kFullScale });
    const value = make("output", { htmlFor: id });
    $("levels").append(make("div", { className: "level" },
      make("label", { htmlFor: id, textContent: "Analog output " + (i + 1) }), meter, value));
    controls.levels.push({ meter, value });
  });
  $("plugged").addEventListener("change", (event) => change({ plugged: event.target.checked }));
  state.digital_inputs.forEach((_, i) => {
    const box = make("input", { type: "checkbox", id: "switch-" + (i + 1) });
    box.setAttribute("role", "switch");
    box.addEventListener("change", () =>
      change({ digital_inputs: only(state.digital_inputs.length, i, box.checked) }));
    $("switches").append(make("label", { className: "switch" }, box, "Digital input " + (i + 1)));
    controls.switches.push(box);
  });
  state.analog_inputs.forEach((_, i) => {
    const id = "slider-" + (i + 1);
    const { lowest, highest } = inputs.analog_inputs;
    const slider = make("input", { type: "range", id, min: lowest, max: highest, step: 1 });
    const value = make("output", { htmlFor: id });
    slider.addEventListener("input", () => {
      value.textContent = slider.value;
      change({ analog_inputs: only(state.analog_inputs.length, i, Number(slider.value)) });
    });
    $("sliders").append(make("div", { className: "slider" },
      make("label", { htmlFor: id, textContent: "Analog input " + (i + 1) }), slider, value));
    controls.sliders.push({ slider, value });
  });
  state.counters.forEach((_, i) => {
    const value = make("output", { id: "counter-" + (i + 1) });
    const pulse = make("button", { type: "button", textContent: "Pulse" });
    const reset = make("button", { type: "button", textContent: "Reset" });
    pulse.setAttribute("aria-label", "Pulse counter " + (i + 1));
    reset.setAttribute("aria-label", "Reset counter " + (i + 1));
    pulse.addEventListener("click", () => change({ pulses: only(state.counters.length, i, 1) }));
    reset.addEventListener("click", () => change({ counters: only(state.counters.length, i, 0) }));
    $("counters").append(make("div", { className: "counter" },
      make("span", { className: "name", textContent: "Counter " + (i + 1) }), value, pulse, reset));
    controls.counters.push(value);
  });
  // Signals: the words of z8055-sim signal, sent to POST /api/signal.
  [["ain", state.analog_inputs.length, "Analog input "], ["din", state.digital_inputs.length, "Digital input "]]
    .forEach(([word, count, name]) => {
      for (let i = 1; i <= count; ++i) $("signal-input").append(make("option", { value: word + " " + i, textContent: name + i }));
    });
  $("signal").addEventListener("submit", (event) => {
    event.preventDefault();
    const shape = $("signal-shape").value;
    signal([shape, shape === "noise" ? "--every" : "--period", $("signal-period").value.trim()]);
  });
  $("signal-off").addEventListener("click", () => signal(["off"]));
  [...kLines, kBars].forEach(({ label, color }) => {
    const swatch = make("i", { className: label === kBars.label ? "bars" : "" });
    swatch.style.background = color;
    $("legend").append(make("span", {}, swatch, label));
  });
}

function show(state) {
  if (!board) build(state);
  board = state;
  showProblem(state.call_log.recording ? "" : state.call_log.problem);
  $("state-file").textContent = "State in " + state.state_file;
  // An unplugged board is seen at a glance: its outputs greyed, and said in the header.
  document.body.classList.toggle("unplugged", !state.plugged);
  $("unplugged").hidden = state.plugged;
  showConnection(state.plugged ? "Live" : "Live: the board is unplugged", state.plugged);
  state.digital_outputs.forEach((on, i) => {
    controls.lamps[i].firstChild.classList.toggle("on", on);
    controls.lamps[i].setAttribute("aria-label", "Digital output " + (i + 1) + ": " + (on ? "on" : "off"));
  });
  state.analog_outputs.forEach((code, i) => {
    // A host may send any value; the board takes 0 to 255, and the rest is marked.
    const outside = code < 0 || code > kFullScale;
    controls.levels[i].meter.value = Math.min(Math.max(code, 0), kFullScale);
    controls.levels[i].value.textContent = code + "  (" + (code * kVoltsPerCode).toFixed(3) + " V)" +
                                           (outside ? " out of range" : "");
    controls.levels[i].value.classList.toggle("out-of-range", outside);
  });
  $("plugged").checked = state.plugged;
  // An input that a signal or a wire moves is not the user's to set: its control follows it,
  // disabled, and says what moves it (z8055-sim signal ... off or unwire gives it back).
  const source = (kind, i) => (state.sources && state.sources[kind][i]) || "person";
  const mover = (kind, i) => source(kind, i) === "wire" ? "wire from " + state.wires[kind][i].from
                                                        : source(kind, i) + " signal";
  state.digital_inputs.forEach((on, i) => {
    const driven = source("digital_inputs", i) !== "person";
    controls.switches[i].checked = on;
    controls.switches[i].disabled = driven;
    controls.switches[i].title = driven ? "follows a " + mover("digital_inputs", i) : "";
  });
  state.analog_inputs.forEach((code, i) => {
    const { slider, value } = controls.sliders[i];
    const driven = source("analog_inputs", i) !== "person";
    slider.disabled = driven;
    // The value being dragged stays under the user's hand.
    if (driven || document.activeElement !== slider || !slider.matches(":active")) slider.value = code;
    value.textContent = driven ? code + " (" + mover("analog_inputs", i) + ")" : code;
  });
  state.counters.forEach((count, i) => { controls.counters[i].textContent = count; });
  showFaults(state.faults || [], state.clock && state.clock.virtual);
  samples.push({ time: Date.now(), state });
  draw();
}

// The board's faults, as `z8055-sim fault` put them on: what each does, its window (board
// seconds on a virtual clock, the local time on the wall clock), and whether it holds now. The
// values above are already what the board reads.
function faultText(fault, virtualClock) {
  const time = (seconds) => virtualClock ? seconds + " s"
                                         : new Date(seconds * 1000).toLocaleTimeString([], { hour12: false });
  const details = {
    stuck: () => " at " + fault.level,
    open: () => fault.floating ? ", floating (seed " + fault.seed + ")" : ", full scale",
    drift: () => ", " + fault.per_hour + " codes an hour",
    noise: () => ", amplitude " + fault.amplitude + " (seed " + fault.seed + ")",
    miss: () => ", one edge in " + fault.every + " missed",
    slow: () => ", " + fault.per_call_s + " s per call",
  };
  const window = "from " + time(fault.from_s) + (fault.until_s === null ? "" : " until " + time(fault.until_s));
  return fault.kind + (fault.channel ? " " + fault.channel : "") +
         (details[fault.kind] ? details[fault.kind]() : "") + ", " + window;
}

function showFaults(faults, virtualClock) {
  $("faults-box").hidden = faults.length === 0;
  $("faults").replaceChildren(...faults.map(fault =>
    make("li", { className: fault.holds ? "holds" : "" },
         faultText(fault, virtualClock) + (fault.holds ? " (now)" : ""))));
}

// What a line of the log says: a call ("Name(arguments)", and whether the board did not make
// it), a person's change, or that calls were not recorded for a while; and the board time of
// a virtual clock.
function callText(call) {
  if ("not_recorded_since" in call) {
    return "(calls not recorded since " +
           new Date(call.not_recorded_since * 1000).toLocaleTimeString([], { hour12: false }) + ")";
  }
  const board = "board_time_us" in call ? "  (board " + (call.board_time_us / 1e6).toFixed(3) + " s)" : "";
  if ("change" in call) return "person: " + call.change + board;
  return call.function + "(" + call.arguments.join(", ") + ")" + (call.applied ? "" : " not applied") +
    (call.reason ? ": " + call.reason : "") + board;
}

function callKey(call) {
  return call.time_us + " " + call.pid + " " + callText(call);
}

function addCalls(calls) {
  const known = new Set(shownCalls.map(callKey));
  const fresh = calls.filter((call) => !known.has(callKey(call)));
  shownCalls.push(...fresh);
  shownCalls.splice(0, Math.max(0, shownCalls.length - kShownCalls));
  // Oldest first, as z8055-sim log prints them: the newest at the bottom.
  const rows = shownCalls.map((call) => {
    const when = new Date(call.time_us / 1000);
    const time = when.toLocaleTimeString([], { hour12: false }) + "." +
                 String(call.time_us % 1000000).padStart(6, "0").slice(0, 3);
    const answer = call.answer === null || call.answer === undefined ? "" : call.answer;
    const row = make("tr", {}, make("td", { textContent: time }), make("td", { textContent: call.pid }),
                     make("td", { textContent: callText(call) }), make("td", { textContent: answer }));
    if (fresh.includes(call)) row.className = "new";
    return row;
  });
  $("calls").replaceChildren(...rows);
}

// The timeline: each state lasts until the next one, so values are drawn as steps.
function draw() {
  const canvas = $("timeline");
  const context = canvas.getContext("2d");
  const now = Date.now();
  while (samples.length > 1 && samples[1].time < now - kTimelineMs) samples.shift();
  const width = canvas.width;
  const height = canvas.height;
  const lamps = board ? board.digital_outputs.length : 8;
  const barRow = 13;
  const plotTop = 8;
  const scaleWidth = 74;  // the value scale on the left, and the bars' names
  const plotBottom = height - lamps * barRow - 20;
  const x = (time) => scaleWidth + (width - scaleWidth) *
                      (1 - (now - Math.max(time, now - kTimelineMs)) / kTimelineMs);
  const y = (code) => plotBottom - (Math.min(Math.max(code, 0), kFullScale) / kFullScale) * (plotBottom - plotTop);
  context.clearRect(0, 0, width, height);
  context.strokeStyle = "#e3e7ee";
  context.fillStyle = "#5b6475";
  context.font = "11px sans-serif";
  for (let seconds = 0; seconds <= 60; seconds += 10) {
    const at = x(now - seconds * 1000);
    context.beginPath();
    context.moveTo(at, plotTop);
    context.lineTo(at, height);
    context.stroke();
    if (seconds > 0) context.fillText("-" + seconds + " s", at + 3, plotBottom + 13);
  }
  // The value scale: codes, and the volts they stand for.
  context.textBaseline = "middle";
  [0, 64, 128, 192, 255].forEach((code) => {
    context.beginPath();
    context.moveTo(scaleWidth, y(code));
    context.lineTo(width, y(code));
    context.stroke();
    context.fillText(code + " " + (code * kVoltsPerCode).toFixed(1) + " V", 2, y(code));
  });
  // The bars' names, digital outputs 1 to 8 as on the board.
  for (let lamp = 0; lamp < lamps; ++lamp) {
    context.fillText("Output " + (lamp + 1), 2, plotBottom + 20 + lamp * barRow + (barRow - 2) / 2);
  }
  context.textBaseline = "alphabetic";
  if (samples.length === 0) return;
  const span = (i) => [x(samples[i].time), i + 1 < samples.length ? x(samples[i + 1].time) : width];
  context.lineWidth = 2;
  kLines.forEach(({ color, value }) => {
    context.strokeStyle = color;
    context.beginPath();
    samples.forEach((sample, i) => {
      const [start, end] = span(i);
      const level = y(value(sample.state));
      if (i === 0) context.moveTo(start, level);
      else context.lineTo(start, level);
      context.lineTo(end, level);
    });
    context.stroke();
  });
  context.fillStyle = kBars.color;
  samples.forEach((sample, i) => {
    const [start, end] = span(i);
    sample.state.digital_outputs.forEach((on, lamp) => {
      if (on) context.fillRect(start, plotBottom + 20 + lamp * barRow, Math.max(end - start, 1), barRow - 2);
    });
  });
}

let retryMs = kRetryMs;

// Follows the board's events; whatever ends the stream (a server restarted, too many pages, a
// network that went away), the page opens it again by itself, and says so, unless the server
// no longer knows the page's key.
function connect() {
  const events = new EventSource("/api/events");
  events.onopen = () => {
    retryMs = kRetryMs;
    showConnection("Live", true);
  };
  events.onmessage = (event) => show(JSON.parse(event.data));
  events.addEventListener("problem", (event) => showProblem(JSON.parse(event.data).error));
  events.addEventListener("calls", (event) => addCalls(JSON.parse(event.data)));
  events.addEventListener("network", (event) => showNetwork(JSON.parse(event.data).network_board));
  events.onerror = async () => {
    if (events.readyState !== EventSource.CLOSED) {
      showConnection("Connection lost, trying again…", false);
      return;  // the browser tries again by itself
    }
    // The browser gave up: the stream was answered with something else. Ask why, then try
    // again, at once when there is room again.
    const status = await streamStatus();
    if (status === 401) {
      showConnection("Stopped", false);
      showProblem("This page's key is not the server's: the server was started again since. " +
                  "Open the address that z8055-sim serve printed.");
      return;
    }
    const wait = status === 200 ? 0 : retryMs;
    const seconds = Math.round(wait / 1000);
    const why = status === 503 ? "The server has no room for more pages"
              : status === 0 ? "No answer from the server"
              : "The server answered " + status;
    showConnection(why + ", trying again in " + seconds + " s…", false);
    setTimeout(connect, wait);
    retryMs = Math.min(retryMs * 2, kLongestRetryMs);
  };
}

// What the server answers a new event stream now, or 0 without an answer; the stream itself
// is not kept.
async function streamStatus() {
  const controller = new AbortController();
  try {
    return (await fetch("/api/events", { signal: controller.signal })).status;
  } catch (error) {
    return 0;
  } finally {
    controller.abort();
  }
}

async function loadCalls() {
  try {
    const response = await fetch("/api/log?n=" + kShownCalls);
    if (response.ok) addCalls(await response.json());
  } catch (error) {
    // The event stream says when the server cannot be reached.
  }
}

// The ranges first: the controls are built from them.
async function start() {
  try {
    const response = await fetch("/api/inputs");
    if (response.ok) inputs = await response.json();
  } catch (error) {
    // Said below.
  }
  if (!inputs) {
    showConnection("Stopped", false);
    showProblem("The server did not answer: open the address that z8055-sim serve printed.");
    return;
  }
  connect();
  loadCalls();
  setInterval(draw, 1000);
}

start();
