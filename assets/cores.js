"use strict";
// The per-core cycle's control: starts it with the session token, follows its grid of cores
// (pending, running, passed, failed) while it runs, stops it, and downloads its documents.
// Uses `request` from session.js.

const CORES_POLL_MS = 400;

const CORE_STATE_WORDS = {
  pending: "en attente",
  running: "en cours",
  passed: "réussi",
  failed: "en erreur",
  untested: "non testé",
};

// "Cœur 5 · 10, 11 : en cours"
function coreCellText(cell) {
  return `Cœur ${cell.core} · ${cell.logical_processors.join(", ")} : ${CORE_STATE_WORDS[cell.state] || cell.state}`;
}

function coresStatusText(state) {
  if (state.running) return `Test cœur par cœur en cours (tour ${state.round} sur ${state.rounds}).`;
  if (!state.document) return "";
  if (state.document.interrupted) return "Test cœur par cœur arrêté.";
  if (state.document.failures.length > 0) return state.document.failures.join(" ; ");
  return "Test cœur par cœur terminé : aucun cœur en erreur.";
}

function ratioText(slot) {
  const ratios = slot.parts.map((part) => part.rate_ratio).filter((ratio) => typeof ratio === "number");
  return ratios.length ? Math.min(...ratios).toFixed(2).replace(".", ",") : "—";
}

function setupCores() {
  const ui = {};
  for (const id of ["cores-form", "cores-seconds", "cores-rounds", "cores-threads", "cores-workload", "cores-start",
    "cores-stop", "cores-status", "cores-grid", "cores-results", "cores-rows", "cores-downloads"]) {
    ui[id] = document.getElementById(id);
  }
  if (!ui["cores-form"]) return;
  let shown = "";
  let following = false;

  function draw(state) {
    const key = JSON.stringify([state.running, state.round, state.cores, Boolean(state.document)]);
    if (key === shown) return;
    shown = key;
    if (ui["cores-status"].textContent !== coresStatusText(state)) ui["cores-status"].textContent = coresStatusText(state);
    ui["cores-grid"].replaceChildren(...state.cores.map((cell) => {
      const item = document.createElement("li");
      item.dataset.state = cell.state;
      item.dataset.core = String(cell.core);
      item.textContent = coreCellText(cell);
      return item;
    }));
    ui["cores-start"].disabled = state.running;
    ui["cores-stop"].hidden = !state.running;
    const document_ = state.document;
    ui["cores-results"].hidden = !document_;
    ui["cores-downloads"].hidden = !document_;
    if (document_) {
      ui["cores-rows"].replaceChildren(...document_.slots.map((slot) => {
        const row = document.createElement("tr");
        row.dataset.outcome = slot.verdict === "passed" ? "passed" : "failed";
        for (const text of [`${slot.core} (${slot.logical_processors.join(", ")})`, String(slot.round), slot.verdict_text,
          ratioText(slot), slot.highest_mhz ? `${slot.highest_mhz} MHz` : "—"]) {
          const cell = document.createElement("td");
          cell.textContent = text;
          row.append(cell);
        }
        return row;
      }));
    }
  }

  async function follow() {
    if (following) return;
    following = true;
    try {
      for (;;) {
        const state = await (await request("/api/cores")).json();
        draw(state);
        if (!state.running) break;
        await new Promise((resolve) => setTimeout(resolve, CORES_POLL_MS));
      }
    } catch (error) {
      ui["cores-status"].textContent = error.message;
    }
    following = false;
  }

  ui["cores-form"].addEventListener("submit", async (event) => {
    event.preventDefault();
    const body = {
      seconds: Number(ui["cores-seconds"].value),
      rounds: Number(ui["cores-rounds"].value),
      threads: Number(ui["cores-threads"].value),
      workload: ui["cores-workload"].value,
    };
    try {
      draw(await (await request("/api/cores", "POST", body)).json());
      follow();
    } catch (error) {
      ui["cores-status"].textContent = error.message;
    }
  });
  ui["cores-stop"].addEventListener("click", async () => {
    try {
      await request("/api/stop", "POST");
    } catch (error) {
      ui["cores-status"].textContent = error.message;
    }
  });
  for (const button of document.querySelectorAll("button[data-cores-format]")) {
    button.addEventListener("click", async () => {
      try {
        const format = button.dataset.coresFormat;
        const reply = await request(`/api/cores/report.${format}`);
        const address = URL.createObjectURL(await reply.blob());
        const link = document.createElement("a");
        link.href = address;
        link.download = `zirtavo-check-cores.${format}`;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(address), 1000);
      } catch (error) {
        ui["cores-status"].textContent = error.message;
      }
    });
  }
}

// FIXME: a page reloaded while a cycle runs shows its grid only once it starts another; asking
// for the state at load would need the fixture servers of the other page tests to answer it.
document.addEventListener("DOMContentLoaded", setupCores);
