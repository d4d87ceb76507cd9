// The simulated board's panel: draws the state the server pushes (Server-Sent Events on
// /api/events) and sends the user's changes to POST /api/state. Controls are built from the
// first state, so their number follows the board's.
"use strict";

const kTimelineMs = 60000;
const kShownCalls = 12;
const kFullScale = 255;
const kVoltsPerCode = 5 / 255;
// The timeline's lines, with their colours and their names in the legend; the digital outputs
// are bars below them.
const kLines = [
  { label: "Analog output 1", color: "#2b6cb0", value: (state) => state.analog_outputs[0] },
  { label: "Analog output 2", color: "#c05621", value: (state) => state.analog_outputs[1] },
  { label: "Analog input 1", color: "#2f9e44", value: (state) => state.analog_inputs[0] },
  { label: "Analog input 2", color: "#862e9c", value: (state) => state.analog_inputs[1] },
];
const kBars = { label: "Digital outputs 1–8 (bars)", color: "#ffb020" };

const $ = (id) => document.getElementById(id);
const make = (tag, properties = {}, ...children) => {
  const element = Object.assign(document.createElement(tag), properties);
  element.append(...children);
  return element;
};

let board = null;        // the last state document
const history = [];      // {time, state}: the states of the last minute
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
    const slider = make("input", { type: "range", id, min: 0, max: kFullScale, step: 1 });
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
  [...kLines, kBars].forEach(({ label, color }) => {
    const swatch = make("i", { className: label === kBars.label ? "bars" : "" });
    swatch.style.background = color;
    $("legend").append(make("span", {}, swatch, label));
  });
}

function show(state) {
  if (!board) build(state);
  board = state;
  showProblem("");
  $("state-file").textContent = "State in " + state.state_file;
  state.digital_outputs.forEach((on, i) => {
    controls.lamps[i].firstChild.classList.toggle("on", on);
    controls.lamps[i].setAttribute("aria-label", "Digital output " + (i + 1) + ": " + (on ? "on" : "off"));
  });
  state.analog_outputs.forEach((code, i) => {
    controls.levels[i].meter.value = Math.min(Math.max(code, 0), kFullScale);
    controls.levels[i].value.textContent = code + "  (" + (code * kVoltsPerCode).toFixed(3) + " V)";
  });
  $("plugged").checked = state.plugged;
  state.digital_inputs.forEach((on, i) => { controls.switches[i].checked = on; });
  state.analog_inputs.forEach((code, i) => {
    const { slider, value } = controls.sliders[i];
    // The value being dragged stays under the user's hand.
    if (document.activeElement !== slider || !slider.matches(":active")) slider.value = code;
    value.textContent = code;
  });
  state.counters.forEach((count, i) => { controls.counters[i].textContent = count; });
  history.push({ time: Date.now(), state });
  draw();
}

function callKey(call) {
  return call.time_us + " " + call.pid + " " + call.function + " " + call.arguments.join(",");
}

function addCalls(calls) {
  const known = new Set(shownCalls.map(callKey));
  const fresh = calls.filter((call) => !known.has(callKey(call)));
  shownCalls.push(...fresh);
  shownCalls.splice(0, Math.max(0, shownCalls.length - kShownCalls));
  const rows = shownCalls.slice().reverse().map((call) => {
    const when = new Date(call.time_us / 1000);
    const time = when.toLocaleTimeString([], { hour12: false }) + "." +
                 String(call.time_us % 1000000).padStart(6, "0").slice(0, 3);
    const text = call.function + "(" + call.arguments.join(", ") + ")";
    const row = make("tr", {}, make("td", { textContent: time }), make("td", { textContent: call.pid }),
                     make("td", { textContent: text }),
                     make("td", { textContent: call.answer === null ? "" : call.answer }));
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
  while (history.length > 1 && history[1].time < now - kTimelineMs) history.shift();
  const width = canvas.width;
  const height = canvas.height;
  const lamps = board ? board.digital_outputs.length : 8;
  const barRow = 9;
  const plotTop = 8;
  const plotBottom = height - lamps * barRow - 18;
  const x = (time) => width - ((now - Math.max(time, now - kTimelineMs)) / kTimelineMs) * width;
  const y = (code) => plotBottom - (Math.min(Math.max(code, 0), kFullScale) / kFullScale) * (plotBottom - plotTop);
  context.clearRect(0, 0, width, height);
  context.strokeStyle = "#e3e7ee";
  context.fillStyle = "#8a93a3";
  context.font = "11px sans-serif";
  for (let seconds = 0; seconds <= 60; seconds += 10) {
    const at = width - (seconds / 60) * width;
    context.beginPath();
    context.moveTo(at, plotTop);
    context.lineTo(at, height);
    context.stroke();
    if (seconds > 0) context.fillText("-" + seconds + " s", at + 3, plotBottom + 12);
  }
  if (history.length === 0) return;
  const span = (i) => [x(history[i].time), i + 1 < history.length ? x(history[i + 1].time) : width];
  context.lineWidth = 2;
  kLines.forEach(({ color, value }) => {
    context.strokeStyle = color;
    context.beginPath();
    history.forEach((sample, i) => {
      const [start, end] = span(i);
      const level = y(value(sample.state));
      if (i === 0) context.moveTo(start, level);
      else context.lineTo(start, level);
      context.lineTo(end, level);
    });
    context.stroke();
  });
  context.fillStyle = kBars.color;
  history.forEach((sample, i) => {
    const [start, end] = span(i);
    sample.state.digital_outputs.forEach((on, lamp) => {
      if (on) context.fillRect(start, plotBottom + 18 + lamp * barRow, Math.max(end - start, 1), barRow - 2);
    });
  });
}

function connect() {
  const events = new EventSource("/api/events");
  events.onopen = () => {
    $("connection").textContent = "Live";
    $("connection").className = "live";
  };
  events.onmessage = (event) => show(JSON.parse(event.data));
  events.addEventListener("problem", (event) => showProblem(JSON.parse(event.data).error));
  events.addEventListener("calls", (event) => addCalls(JSON.parse(event.data)));
  events.onerror = () => {
    $("connection").textContent = "Connection lost, trying again…";
    $("connection").className = "lost";
  };
}

async function loadCalls() {
  try {
    const response = await fetch("/api/log?n=" + kShownCalls);
    if (response.ok) addCalls(await response.json());
  } catch (error) {
    // The event stream says when the server cannot be reached.
  }
}

connect();
loadCalls();
setInterval(draw, 1000);
