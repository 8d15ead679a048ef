"use strict";

// Session bootstrap, shared by both pages and loaded before every other script.
//
// The program opens the page with a one-time launch value (`?launch=…`, or a `#launch=…`
// fragment); this script trades it once for the session token, keeps the token in the tab's
// session storage and clears the address bar, so a reload or a move to the other page reuses
// the stored token instead of the spent launch value. When session storage is disabled the
// token rides in the fragment instead, and the links marked `data-session-link` carry it.
//
// Globals for the other scripts: `token`, `sessionError`, `sessionReady` and `request`.

let token = "";
let sessionError = null;

const sessionReady = (async () => {
  const storageKey = "zirtavo-token";

  const keepToken = (value) => {
    token = value;
    try {
      window.sessionStorage.setItem(storageKey, value);
      if (window.location.href !== window.location.origin + window.location.pathname) {
        window.history.replaceState(window.history.state, "", window.location.pathname);
      }
    } catch {
      window.history.replaceState(window.history.state, "", `${window.location.pathname}#${value}`);
      for (const link of document.querySelectorAll("[data-session-link]")) {
        link.hash = value;
      }
    }
  };

  const storedToken = () => {
    try {
      return window.sessionStorage.getItem(storageKey) || "";
    } catch {
      return "";
    }
  };

  const exchange = async (launch) => {
    const reply = await fetch("/api/session", {
      method: "POST",
      headers: { "X-Zirtavo-Launch": launch },
      mode: "same-origin",
      redirect: "error",
    });
    const body = await reply.json();
    if (!reply.ok) {
      throw new Error(typeof body?.error === "string" && body.error ? body.error : "Lien d’ouverture invalide.");
    }
    if (typeof body?.token !== "string" || body.token === "") {
      throw new Error("Lien d’ouverture invalide.");
    }
    return body.token;
  };

  const fragment = window.location.hash.replace(/^#/, "");
  const query = new URLSearchParams(window.location.search);
  let launch = null;
  if (query.has("launch")) {
    launch = query.get("launch");
  } else if (fragment.startsWith("launch=")) {
    launch = fragment.slice("launch=".length);
  }

  if (launch) {
    keepToken(await exchange(launch));
  } else if (fragment) {
    keepToken(fragment);
  } else {
    token = storedToken();
  }
})().catch((error) => {
  sessionError = error instanceof Error ? error : new Error(String(error));
});

// Calls the dashboard API with the session token. Resolves with the successful reply (the caller
// reads its JSON or file body); fails with an error whose message is meant for the user.
async function request(path, method = "GET", body = undefined) {
  await sessionReady;
  if (sessionError) {
    throw sessionError;
  }
  if (!token) {
    throw new Error("Session manquante. Fermez Zirtavo Check et relancez l’exécutable, puis ouvrez le lien complet affiché.");
  }
  const headers = { "X-Zirtavo-Token": token };
  const init = { method, headers, mode: "same-origin", redirect: "error" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const reply = await fetch(path, init);
  if (!reply.ok) {
    let answer = {};
    try {
      answer = await reply.json();
    } catch {
      answer = {};
    }
    throw new Error(typeof answer?.error === "string" && answer.error ? answer.error : "Zirtavo Check ne répond plus.");
  }
  return reply;
}
