"use strict";

// Loads dashboard scripts into a fresh V8 context without a document, the way the page shares one
// global scope between them, so that their plain rule functions can be called from Node tests.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const assets = path.join(__dirname, "..", "..", "assets");

function loadScripts(...names) {
  const context = vm.createContext({});
  for (const name of names) {
    const source = fs.readFileSync(path.join(assets, name), "utf8");
    vm.runInContext(source, context, { filename: name });
  }
  // Values made inside the context have that context's prototypes; structuredClone brings them
  // into this realm so that deepStrictEqual compares contents only.
  const call = (name, ...args) => {
    const fn = vm.runInContext(name, context);
    return structuredClone(fn(...args));
  };
  const value = (name) => structuredClone(vm.runInContext(name, context));
  return { call, value };
}

module.exports = { loadScripts };
