"use strict";
// The full-memory test's control: starts it with the session token, follows the pass and phase
// under way while it runs, stops it, shows its coverage and wrong words, and downloads its
// documents. Uses `request` from session.js.

const MEMORY_STRESS_POLL_MS = 400;

const REREAD_WORDS = {
  still_wrong: "toujours fausse",
  right_again: "correcte",
  different: "autre valeur fausse",
};

// The phases as the printable report names them.
const MEMORY_STRESS_PHASE_WORDS = {
  address: "Adresse",
  address_complement: "Adresse complémentée",
  walking_ones: "Un baladeur",
  walking_zeros: "Zéro baladeur",
  random: "Suite pseudo-aléatoire",
  inversion_up: "Inversion montante",
  inversion_down: "Inversion descendante",
  block_copy: "Copie de blocs",
};

function memoryStressCount(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// "Passe 2 · motif 5 sur 8 : Suite pseudo-aléatoire · 1 passe terminée"
function memoryStressProgressText(state) {
  if (state.phase === null) return "Test de la mémoire complète : réservation de la mémoire…";
  let text = `Test de la mémoire complète en cours : passe ${state.pass} · motif ${state.phase_number} sur ` +
    `${state.phases} : ${state.phase_text} · ${memoryStressCount(state.passes_done, "passe terminée", "passes terminées")}`;
  if (state.error_count > 0) text += ` · ${memoryStressCount(state.error_count, "mot faux", "mots faux")}`;
  return text;
}

function memoryStressStatusText(state) {
  if (state.running) return memoryStressProgressText(state);
  const document_ = state.document;
  if (!document_) return "";
  const row = document_.results[0];
  if (row.status === "cancelled") return "Test de la mémoire complète arrêté.";
  if (row.status === "passed") return "Test de la mémoire complète terminé : aucun mot faux.";
  if (row.status === "failed" && document_.memory_stress.error_count > 0) {
    return `Test de la mémoire complète en erreur : ${memoryStressCount(document_.memory_stress.error_count, "mot faux", "mots faux")}.`;
  }
  return `Test de la mémoire complète non abouti : ${row.detail || row.status}`;
}

function setupMemoryStress() {
  const ui = {};
  for (const id of ["memory-stress-form", "memory-stress-seconds", "memory-stress-percent", "memory-stress-start",
    "memory-stress-stop", "memory-stress-status", "memory-stress-progress", "memory-stress-results",
    "memory-stress-coverage", "memory-stress-uncovered", "memory-stress-errors", "memory-stress-error-table",
    "memory-stress-error-rows", "memory-stress-downloads"]) {
    ui[id] = document.getElementById(id);
  }
  if (!ui["memory-stress-form"]) return;
  let shown = "";
  let following = false;

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function drawResults(document_) {
    const memory = document_.memory_stress;
    setText(ui["memory-stress-coverage"], memory.coverage);
    setText(ui["memory-stress-uncovered"], memory.not_covered);
    setText(ui["memory-stress-errors"], memory.error_count === 0 ? "Aucun mot faux." :
      `${memoryStressCount(memory.error_count, "mot faux", "mots faux")}${memory.error_cap_reached ? " : le test s’est arrêté après plus de 1000 erreurs" : ""}.`);
    ui["memory-stress-error-table"].hidden = memory.errors.length === 0;
    ui["memory-stress-error-rows"].replaceChildren(...memory.errors.slice(0, 20).map((error) => {
      const row = document.createElement("tr");
      for (const text of [String(error.offset), error.expected, error.read, REREAD_WORDS[error.reread] || error.reread,
        MEMORY_STRESS_PHASE_WORDS[error.phase] || error.phase, String(error.pass), error.module]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    }));
  }

  function draw(state) {
    const key = JSON.stringify([state.running, state.pass, state.phase, state.passes_done, state.error_count,
      Boolean(state.document)]);
    if (key === shown) return;
    shown = key;
    setText(ui["memory-stress-status"], memoryStressStatusText(state));
    ui["memory-stress-start"].disabled = state.running;
    ui["memory-stress-stop"].hidden = !state.running;
    ui["memory-stress-progress"].hidden = !state.running;
    if (state.running) ui["memory-stress-progress"].value = state.phase_number ? state.phase_number - 1 : 0;
    const document_ = state.document;
    ui["memory-stress-results"].hidden = !document_;
    ui["memory-stress-downloads"].hidden = !document_;
    if (document_) drawResults(document_);
  }

  async function follow() {
    if (following) return;
    following = true;
    try {
      for (;;) {
        const state = await (await request("/api/memory-stress")).json();
        draw(state);
        if (!state.running) break;
        await new Promise((resolve) => setTimeout(resolve, MEMORY_STRESS_POLL_MS));
      }
    } catch (error) {
      setText(ui["memory-stress-status"], error.message);
    }
    following = false;
  }

  ui["memory-stress-form"].addEventListener("submit", async (event) => {
    event.preventDefault();
    const body = {
      seconds: Number(ui["memory-stress-seconds"].value),
      percent: Number(ui["memory-stress-percent"].value),
    };
    try {
      draw(await (await request("/api/memory-stress", "POST", body)).json());
      follow();
    } catch (error) {
      setText(ui["memory-stress-status"], error.message);
    }
  });
  ui["memory-stress-stop"].addEventListener("click", async () => {
    try {
      await request("/api/stop", "POST");
    } catch (error) {
      setText(ui["memory-stress-status"], error.message);
    }
  });
  for (const button of document.querySelectorAll("button[data-memory-stress-format]")) {
    button.addEventListener("click", async () => {
      try {
        const format = button.dataset.memoryStressFormat;
        const reply = await request(`/api/memory-stress/report.${format}`);
        const address = URL.createObjectURL(await reply.blob());
        const link = document.createElement("a");
        link.href = address;
        link.download = `zirtavo-check-memory-stress.${format}`;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(address), 1000);
      } catch (error) {
        setText(ui["memory-stress-status"], error.message);
      }
    });
  }
}

document.addEventListener("DOMContentLoaded", setupMemoryStress);
