"use strict";

// Installers page: lists the embedded catalogue as cards of links and can shut the program down.
// Uses `token` and `request` from session.js, which is loaded first.

{
  const guideLabels = {
    microsoft_365_apps: "Déployer Microsoft 365 Apps",
    office_ltsc_2024: "Déployer Office LTSC 2024",
  };
  const systemLabels = {
    macos: "macOS",
    windows: "Windows",
  };
  const relaunchText = "Relance Zirtavo Check et ouvre le lien complet affiché par la console.";
  const closedText = "Zirtavo Check est fermé.";

  const list = document.getElementById("catalog");
  const status = document.getElementById("catalog-status");
  const quit = document.getElementById("quit");

  const platformOf = (installer) => {
    if (typeof installer.architecture === "string") {
      return installer.architecture;
    }
    if (Array.isArray(installer.target_os) && installer.target_os.length > 0) {
      return installer.target_os.map((key) => systemLabels[key] ?? String(key)).join(" · ");
    }
    return "";
  };

  const link = (address, text) => {
    const anchor = document.createElement("a");
    anchor.className = "catalog-link";
    anchor.href = address;
    anchor.textContent = text;
    return anchor;
  };

  const card = (installer) => {
    const item = document.createElement("li");
    item.className = "glass panel";

    const name = document.createElement("h2");
    name.textContent = installer.name;
    item.append(name);

    const platform = platformOf(installer);
    if (platform) {
      const line = document.createElement("p");
      line.textContent = platform;
      item.append(line);
    }

    const actions = document.createElement("div");
    actions.className = "actions";
    if (typeof installer.download_page === "string") {
      actions.append(link(installer.download_page, "Télécharger chez Microsoft"));
    }
    if (typeof installer.installation_guide === "string") {
      actions.append(link(installer.installation_guide, "Guide d’installation"));
    }
    for (const [key, address] of Object.entries(installer.deployment_guides ?? {})) {
      actions.append(link(address, guideLabels[key] ?? key));
    }
    item.append(actions);
    return item;
  };

  const load = async () => {
    try {
      const reply = await request("/api/installers");
      const catalogue = await reply.json();
      list.replaceChildren(...catalogue.installers.map(card));
      status.textContent = "";
      quit.disabled = false;
    } catch (error) {
      status.textContent = token ? error.message : relaunchText;
    }
  };

  quit.addEventListener("click", async () => {
    quit.disabled = true;
    try {
      await request("/api/quit", "POST");
      list.replaceChildren();
      status.textContent = closedText;
    } catch (error) {
      status.textContent = error.message;
      quit.disabled = false;
    }
  });

  load();
}
