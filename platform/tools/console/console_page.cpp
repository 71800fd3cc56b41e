// console_page.cpp - the page the console serves at "/": one self-contained
// document that loads nothing from outside (its chart library comes from the
// console itself, /chart.js) and reads everything through /api with the
// token, which it asks for once and keeps in the browser's local storage.
#include "console_api.h"

namespace vzconsole {

// The script calls refresh() at load and every three seconds. It awaits its requests one after
// another, and a failure skips the rest of that round and shows in the status line. api() adds the
// bearer token; a 401 forgets the stored one and asks again. Changes go through act(), which asks
// the user, posts confirm: true and then refreshes. Chart rates are differences of neighbouring
// samples: puts going from 100 to 160 in 3 seconds plot as 20 per second, and a falling counter
// plots as 0. The raw literal needs no escaping, but ends at the first closing parenthesis
// followed by PAGE and a quote.
const char* const kConsolePage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Norvane console</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body { font-family: DejaVu Sans, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; font-size: 14px; }
header { background: #1d2a44; color: #fff; padding: 8px 16px; display: flex; align-items: center; gap: 16px; }
header h1 { font-size: 18px; margin: 0; font-weight: 600; }
header select, header input { font-size: 14px; }
main { padding: 12px 16px; display: grid; grid-template-columns: minmax(0, 3fr) minmax(0, 2fr); gap: 12px; }
section { background: #fff; border: 1px solid #d5d9e0; border-radius: 4px; padding: 8px 12px; }
section h2 { font-size: 15px; margin: 4px 0 8px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #eceef2; white-space: nowrap; }
td.marks { white-space: normal; }
section { overflow-x: auto; }
th { background: #f0f2f5; cursor: default; }
th.sortable { cursor: pointer; text-decoration: underline dotted; }
tr.chosen { background: #e6efff; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.bar { position: relative; width: 90px; height: 12px; background: #eceef2; border-radius: 2px; display: inline-block; vertical-align: middle; }
.bar > span { position: absolute; left: 0; top: 0; bottom: 0; background: #3c78d8; border-radius: 2px; }
.bar.high > span { background: #d8893c; } .bar.full > span { background: #c43c3c; }
.tag { display: inline-block; padding: 0 5px; border-radius: 3px; font-size: 12px; margin-left: 3px; }
.tag.inhibited { background: #f6d3d3; color: #8a1c1c; } .tag.uncommitted { background: #fbeec8; color: #6b5200; }
.state-running { color: #1d7a36; font-weight: 600; } .state-stopped { color: #8a1c1c; font-weight: 600; }
.state-retrying, .state-starting, .state-quiescing { color: #a86a00; font-weight: 600; }
.muted { color: #6b7385; } .error { color: #8a1c1c; }
pre.hex { font-size: 12px; background: #f7f7f9; padding: 4px; max-height: 160px; overflow: auto; white-space: pre-wrap; word-break: break-all; }
button { font-size: 13px; }
#status { margin-left: auto; font-size: 12px; }
#chartBox { height: 220px; }
.wide { grid-column: 1 / -1; }
</style>
</head>
<body>
<header>
  <h1>Norvane console</h1>
  <label>Queue manager <select id="qmgr"></select></label>
  <span id="qmgrState"></span>
  <span id="status" class="muted"></span>
</header>
<main>
  <section>
    <h2>Queue managers</h2>
    <table id="qmgrs"><thead><tr><th>Name</th><th>State</th><th>Store</th><th>Connections</th><th>In doubt</th><th>Description</th></tr></thead><tbody></tbody></table>
  </section>
  <section>
    <h2>Channels</h2>
    <table id="channels"><thead><tr><th>Channel</th><th>Role</th><th>State</th><th>Messages</th><th>Last batch</th><th>Last error</th></tr></thead><tbody></tbody></table>
  </section>
  <section>
    <h2>Queues <input id="filter" placeholder="name filter, e.g. APP.*" size="18"></h2>
    <table id="queues"><thead><tr><th>Name</th><th>Type</th><th class="sortable" id="sortDepth">Depth</th><th>Depth / max</th><th>In</th><th>Out</th><th>Puts</th><th>Gets</th><th>Oldest</th><th></th></tr></thead><tbody></tbody></table>
  </section>
  <section>
    <h2 id="chartTitle">Depth and rates over the last hour</h2>
    <div id="chartBox"><canvas id="chart"></canvas></div>
    <p id="chartNote" class="muted"></p>
  </section>
  <section>
    <h2 id="browseTitle">Messages</h2>
    <div id="browse" class="muted">Choose a queue.</div>
  </section>
  <section>
    <h2>Dead-letter queue <span id="dlqName" class="muted"></span></h2>
    <div><button id="retryChosen">Move chosen back</button> <button id="retryAll">Move all back</button></div>
    <div id="dlq" class="muted"></div>
  </section>
  <section>
    <h2>Connections</h2>
    <table id="connections"><thead><tr><th>Id</th><th>PID</th><th>Program</th><th>Started</th></tr></thead><tbody></tbody></table>
  </section>
  <section>
    <h2>Units of work in doubt</h2>
    <table id="indoubt"><thead><tr><th>Number</th><th>Transaction</th><th>Puts</th><th>Gets</th><th>Prepared</th><th>Program</th><th></th></tr></thead><tbody></tbody></table>
  </section>
  <section class="wide">
    <h2>Mail links and trigger monitors</h2>
    <table id="programs"><thead><tr><th>Program</th><th>Queue manager</th><th>State</th><th>Counters</th><th>Updated</th></tr></thead><tbody></tbody></table>
  </section>
</main>
<script src="/chart.js"></script>
<script>
"use strict";
let token = localStorage.getItem("vzconsoleToken") || "";
let qmgr = "", chosenQueue = "", sortByDepth = false, chart = null;
const $ = (id) => document.getElementById(id);
const esc = (s) => String(s == null ? "" : s).replace(/[&<>"']/g, (c) => ({"&":"&amp;","<":"&lt;",">":"&gt;","\"":"&quot;","'":"&#39;"}[c]));
const seg = (s) => encodeURIComponent(s);

async function api(path, options) {
  if (!token) askToken();
  const o = Object.assign({headers: {}}, options || {});
  o.headers["Authorization"] = "Bearer " + token;
  const r = await fetch(path, o);
  const body = await r.json().catch(() => ({error: "answer is not JSON"}));
  if (r.status === 401) { token = ""; localStorage.removeItem("vzconsoleToken"); askToken(); throw new Error(body.error); }
  if (!r.ok) throw new Error(body.error || ("status " + r.status));
  return body;
}
function askToken() {
  const t = prompt("The console's token (in the file vzconsole.token of the platform root's data directory):");
  if (t) { token = t.trim(); localStorage.setItem("vzconsoleToken", token); }
}
function rows(table, html) { $(table).querySelector("tbody").innerHTML = html.join(""); }
function age(s) { if (s == null) return "-"; if (s < 60) return s.toFixed(0) + " s"; if (s < 3600) return (s / 60).toFixed(0) + " min"; return (s / 3600).toFixed(1) + " h"; }

async function refresh() {
  try {
    const qmgrs = await api("/api/qmgrs");
    rows("qmgrs", qmgrs.map((q) => `<tr><td>${esc(q.name)}${q["default"] ? " <span class=muted>(default)</span>" : ""}</td><td class="state-${esc(q.state)}">${esc(q.stateDetail)}</td><td>${esc(q.store)}</td><td class=num>${q.connections}</td><td class=num>${q.unitsInDoubt}</td><td>${esc(q.description)}</td></tr>`));
    const sel = $("qmgr");
    const names = qmgrs.map((q) => q.name);
    if (sel.options.length !== names.length || names.some((n, i) => sel.options[i].value !== n)) {
      sel.innerHTML = names.map((n) => `<option value="${esc(n)}">${esc(n)}</option>`).join("");
      if (names.includes(qmgr)) sel.value = qmgr;
    }
    if (!names.includes(qmgr)) qmgr = names[0] || "";
    sel.value = qmgr;
    const me = qmgrs.find((q) => q.name === qmgr);
    $("qmgrState").innerHTML = me ? `<span class="state-${esc(me.state)}">${esc(me.stateDetail)}</span>` : "";
    if (qmgr) await refreshQueueManager(me);
    const channels = await api("/api/channels");
    rows("channels", channels.map((c) => `<tr><td>${esc(c.channel)}</td><td>${esc(c.role)}</td><td class="state-${esc(c.state)}">${esc(c.state)}</td><td class=num>${c.messages}</td><td>${esc(c.lastBatchTime || "-")}</td><td class=error>${c.lastError ? esc((c.lastError.reason != null ? c.lastError.reason + " " : "") + c.lastError.text) : ""}</td></tr>`));
    const programs = await api("/api/programs");
    rows("programs", programs.map((p) => `<tr><td>${esc(p.program)}</td><td>${esc(p.qmgr)}</td><td class="state-${p.running ? "running" : "stopped"}">${p.running ? "running" : "stopped"}</td><td>${Object.entries(p.counters).map(([k, v]) => esc(k) + " " + v).join(", ")}</td><td>${esc(p.updated)}</td></tr>`));
    $("status").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (e) {
    $("status").textContent = "not updated: " + e.message;
  }
}

async function refreshQueueManager(me) {
  const filter = $("filter").value.trim();
  const queues = await api(`/api/qmgrs/${seg(qmgr)}/queues` + (filter ? "?filter=" + encodeURIComponent(filter) : ""));
  if (sortByDepth) queues.sort((a, b) => (b.currentDepth || 0) - (a.currentDepth || 0));
  rows("queues", queues.map((q) => {
    const max = q.maximumDepth || 0, d = q.currentDepth == null ? null : q.currentDepth;
    const share = d != null && max > 0 ? Math.min(1, d / max) : 0;
    const cls = share >= 1 ? "bar full" : share >= 0.8 ? "bar high" : "bar";
    const tags = (q.putInhibited ? "<span class='tag inhibited'>put inhibited</span>" : "") +
                 (q.getInhibited ? "<span class='tag inhibited'>get inhibited</span>" : "") +
                 (q.uncommittedPuts || q.uncommittedGets ? `<span class='tag uncommitted'>uncommitted ${q.uncommittedPuts || 0}/${q.uncommittedGets || 0}</span>` : "");
    return `<tr data-queue="${esc(q.name)}" class="${q.name === chosenQueue ? "chosen" : ""}"><td>${esc(q.name)}</td><td>${esc(q.queueTypeText)}</td>` +
      `<td class="num depth">${d == null ? "-" : d}</td>` +
      `<td>${d == null ? "" : `<span class="${cls}" title="${d} of ${max}"><span style="width:${(share * 100).toFixed(1)}%"></span></span> <span class=muted>${max}</span>`}</td>` +
      `<td class=num>${q.openInputCount == null ? "-" : q.openInputCount}</td><td class=num>${q.openOutputCount == null ? "-" : q.openOutputCount}</td>` +
      `<td class=num>${q.puts == null ? "-" : q.puts}</td><td class=num>${q.gets == null ? "-" : q.gets}</td><td class=num>${age(q.oldestMessageAgeSeconds)}</td>` +
      `<td class=marks>${tags}${q.queueTypeText === "local" ? ` <button class="clear" data-queue="${esc(q.name)}">Clear</button>` : ""}</td></tr>`;
  }));
  const status = await api(`/api/qmgrs/${seg(qmgr)}/connections`);
  rows("connections", status.map((c) => `<tr><td class=num>${c.id}</td><td class=num>${c.pid}</td><td>${esc(c.program)}</td><td>${esc(c.started)}</td></tr>`));
  const units = await api(`/api/qmgrs/${seg(qmgr)}/indoubt`);
  rows("indoubt", units.map((u) => `<tr><td>${esc(u.number)}</td><td>${esc(u.transaction)}</td><td class=num>${u.puts}</td><td class=num>${u.gets}</td><td>${esc(u.prepared)}</td><td>${esc(u.program)}</td><td><button class="resolve" data-unit="${esc(u.number)}" data-outcome="commit">Commit</button> <button class="resolve" data-unit="${esc(u.number)}" data-outcome="backout">Back out</button></td></tr>`));
  if (me && me.deadLetterQueue) {
    $("dlqName").textContent = me.deadLetterQueue;
    const dl = await api(`/api/qmgrs/${seg(qmgr)}/queues/${seg(me.deadLetterQueue)}/messages?count=50`).catch((e) => { $("dlq").textContent = e.message; return null; });
    if (dl) $("dlq").innerHTML = dl.length === 0 ? "No dead letters." : "<table><tr><th></th><th>Put</th><th>Reason</th><th>Destination</th><th>Data</th></tr>" + dl.map((m) =>
      `<tr><td><input type=checkbox class=dlpick value="${esc(m.messageId)}"></td><td>${esc(m.putDateTime)}</td>` +
      (m.deadLetter ? `<td>${m.deadLetter.reason} ${esc(m.deadLetter.reasonText)}</td><td>${esc(m.deadLetter.destinationQueue)}</td><td>${esc(m.deadLetter.data.slice(0, 40))}</td>` : `<td colspan=2 class=muted>no dead-letter header</td><td>${esc(m.data.slice(0, 40))}</td>`) + "</tr>").join("") + "</table>";
  } else {
    $("dlqName").textContent = "";
    $("dlq").textContent = "The queue manager names no dead-letter queue.";
  }
  if (chosenQueue) await showQueue(false);
}

async function showQueue(full) {
  $("chartTitle").textContent = `Depth and rates of ${chosenQueue} over the last hour`;
  const h = await api(`/api/qmgrs/${seg(qmgr)}/queues/${seg(chosenQueue)}/history`).catch(() => null);
  if (h) drawChart(h.samples);
  if (!full) return;
  $("browseTitle").textContent = `First messages of ${chosenQueue}`;
  const msgs = await api(`/api/qmgrs/${seg(qmgr)}/queues/${seg(chosenQueue)}/messages?count=10`).catch((e) => { $("browse").textContent = e.message; return null; });
  if (!msgs) return;
  $("browse").innerHTML = msgs.length === 0 ? "The queue is empty." : msgs.map((m) => {
    const d = m.descriptor;
    return `<details><summary>#${m.position} ${esc(m.putDateTime)} format ${esc(m.format)} priority ${m.priority} ${esc(m.persistenceText)}, ${m.length} bytes</summary>` +
      `<div>message id ${esc(m.messageId)}<br>correlation id ${esc(m.correlationId)}<br>type ${d.messageType}, expiry ${d.expiry}, backouts ${d.backoutCount}, reply to ${esc(d.replyToQueueName)} ${esc(d.replyToQueueManagerName)}<br>put by ${esc(d.putApplicationName)} (${d.putApplicationType}), user ${esc(d.userId)}</div>` +
      (m.deadLetter ? `<div>dead letter: reason ${m.deadLetter.reason} ${esc(m.deadLetter.reasonText)}, for ${esc(m.deadLetter.destinationQueue)}</div>` : "") +
      `<div>text:</div><pre class=hex>${esc(m.data)}</pre><div>hex:</div><pre class=hex>${esc(m.dataHex.replace(/(..)/g, "$1 "))}</pre></details>`;
  }).join("");
}

function drawChart(samples) {
  if (typeof Chart === "undefined") { $("chartNote").textContent = "The chart library is not installed on the console's machine."; return; }
  const labels = samples.map((s) => new Date(s.time * 1000).toLocaleTimeString());
  const rate = (k) => samples.map((s, i) => i === 0 || s[k] == null || samples[i - 1][k] == null ? null : Math.max(0, (s[k] - samples[i - 1][k]) / Math.max(1e-3, s.time - samples[i - 1].time)));
  const data = {labels, datasets: [
    {label: "depth", data: samples.map((s) => s.depth), borderColor: "#3c78d8", yAxisID: "y", pointRadius: 0},
    {label: "puts per second", data: rate("puts"), borderColor: "#1d7a36", yAxisID: "r", pointRadius: 0},
    {label: "gets per second", data: rate("gets"), borderColor: "#d8893c", yAxisID: "r", pointRadius: 0}]};
  if (!chart) {
    chart = new Chart($("chart"), {type: "line", data, options: {animation: false, maintainAspectRatio: false,
      scales: {y: {beginAtZero: true, position: "left", title: {display: true, text: "messages"}},
               r: {beginAtZero: true, position: "right", grid: {drawOnChartArea: false}, title: {display: true, text: "per second"}}}}});
  } else { chart.data = data; chart.update(); }
  $("chartNote").textContent = samples.length + " samples";
}

async function act(path, body, question) {
  if (!confirm(question)) return;
  try {
    const r = await api(path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(Object.assign({confirm: true}, body))});
    alert(r.done + (r.left && r.left.length ? "\n" + r.left.map((l) => l.messageId + ": " + l.why).join("\n") : ""));
  } catch (e) { alert("Not done: " + e.message); }
  refresh();
}

document.addEventListener("click", (ev) => {
  const t = ev.target;
  if (t.classList.contains("clear")) { ev.stopPropagation(); act(`/api/qmgrs/${seg(qmgr)}/queues/${seg(t.dataset.queue)}/clear`, {}, `Remove every message of ${t.dataset.queue} on ${qmgr}?`); return; }
  if (t.classList.contains("resolve")) { act(`/api/qmgrs/${seg(qmgr)}/indoubt/${seg(t.dataset.unit)}/resolve`, {outcome: t.dataset.outcome}, `${t.dataset.outcome === "commit" ? "Commit" : "Back out"} unit of work ${t.dataset.unit} on ${qmgr}?`); return; }
  const row = t.closest("#queues tbody tr");
  if (row) { chosenQueue = row.dataset.queue; document.querySelectorAll("#queues tr").forEach((r) => r.classList.toggle("chosen", r === row)); showQueue(true); }
});
$("retryAll").onclick = () => act(`/api/qmgrs/${seg(qmgr)}/deadletters/retry`, {}, `Move every message of the dead-letter queue of ${qmgr} back to its destination?`);
$("retryChosen").onclick = () => {
  const ids = [...document.querySelectorAll(".dlpick:checked")].map((c) => c.value);
  if (ids.length === 0) { alert("Tick the messages to move back first."); return; }
  act(`/api/qmgrs/${seg(qmgr)}/deadletters/retry`, {messageIds: ids}, `Move ${ids.length} chosen message(s) back to their destinations?`);
};
$("sortDepth").onclick = () => { sortByDepth = !sortByDepth; refresh(); };
$("qmgr").onchange = () => { qmgr = $("qmgr").value; chosenQueue = ""; if (chart) { chart.destroy(); chart = null; } refresh(); };
$("filter").oninput = () => refresh();
const fromHash = new URLSearchParams(location.hash.slice(1));
if (fromHash.get("token")) { token = fromHash.get("token"); localStorage.setItem("vzconsoleToken", token); history.replaceState(null, "", location.pathname); }
if (fromHash.get("qmgr")) qmgr = fromHash.get("qmgr");
if (fromHash.get("queue")) chosenQueue = fromHash.get("queue");
refresh().then(() => { if (chosenQueue) showQueue(true); });
setInterval(refresh, 3000);
</script>
</body>
</html>
)PAGE";

}  // namespace vzconsole
