"use strict";

// Host and status objects shaped like the engine's replies, for the fixture-driven page tests and
// the panel benchmark.

const GiB = 1024 ** 3;

function makeHost(changes = {}) {
  return {
    os: "Debian GNU/Linux 12 (bookworm)",
    architecture: "x86_64",
    machine: "atelier",
    machine_architecture: "x86_64",
    physical_cores: 6,
    volumes: [{ mount: "/", filesystem: "ext4", total_bytes: 100 * GiB, available_bytes: 40 * GiB }],
    graphics_adapters: ["Radeon RX 7600"],
    processor: "Ryzen 5 7600",
    logical_processors: 12,
    available_threads: 12,
    total_memory_bytes: 32 * GiB,
    available_memory_bytes: 3 * GiB,
    test_memory_budget_bytes: 1.5 * GiB,
    sensors: [],
    ...changes,
  };
}

// Twenty readings: the clock, twelve cores, the load and temperature of the processor, two memory
// readings, and three components (one per group).
function sensorList() {
  const list = [{ id: "cpu.clock", group: "cpu", name: "Fréquence moyenne", unit: "MHz", base: 3400 }];
  for (let core = 0; core < 12; core += 1) {
    list.push({ id: `cpu.core.${core}`, group: "cpu", name: `Cœur logique ${core}`, unit: "%", base: 80 + core });
  }
  list.push(
    { id: "cpu.load", group: "cpu", name: "Charge globale", unit: "%", base: 88 },
    { id: "cpu.temperature", group: "cpu", name: "Température CPU", unit: "°C", base: 70 },
    { id: "memory.load", group: "memory", name: "Mémoire utilisée", unit: "%", base: 40 },
    { id: "memory.used", group: "memory", name: "RAM utilisée", unit: "Mio", base: 6500 },
    { id: "temperature.amdgpu edge", group: "gpu", name: "amdgpu edge", unit: "°C", base: 55 },
    { id: "temperature.k10temp Tctl", group: "temperature", name: "k10temp Tctl", unit: "°C", base: 70 },
    { id: "temperature.spd5118 DIMM", group: "memory", name: "spd5118 DIMM", unit: "°C", base: 38 },
  );
  return list.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

function valueAt(sensor, index) {
  return sensor.base + 5 * Math.sin(index / 7 + sensor.base);
}

// A running status with `count` samples of the given sensors (all twenty by default).
function makeStatus(count, changes = {}, sensors = sensorList()) {
  const samples = [];
  for (let i = 0; i < count; i += 1) {
    samples.push({
      elapsed_ms: 300 + 1000 * i,
      available_memory_bytes: 3 * GiB,
      cpu_temperature_c: 70,
      verified_work: 1000 * i,
      measurements: sensors.map((s) => ({ group: s.group, id: s.id, name: s.name, unit: s.unit, value: valueAt(s, i) })),
    });
  }
  const statistics = count === 0 ? [] : sensors.map((s) => {
    const values = samples.map((_, i) => valueAt(s, i));
    return {
      average: values.reduce((a, b) => a + b, 0) / values.length,
      group: s.group,
      id: s.id,
      maximum: Math.max(...values),
      minimum: Math.min(...values),
      name: s.name,
      unit: s.unit,
      value: values[values.length - 1],
    };
  });
  return {
    check: false,
    current: "cpu",
    error: null,
    result: null,
    results: null,
    running: true,
    samples,
    seconds: 200,
    statistics,
    stopping: false,
    storage_running: false,
    test_count: 1,
    test_index: 1,
    ...changes,
  };
}

function idleStatus(changes = {}) {
  return makeStatus(0, { running: false, current: null, test_index: 0, test_count: 0, seconds: 0, ...changes });
}

module.exports = { makeHost, makeStatus, idleStatus, sensorList };
