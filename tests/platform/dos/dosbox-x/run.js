"use strict";
// Runs a batch file in DOSBox-X (the `emulators` package, WebAssembly, under plain Node) with
// DIR as drive C: and the programs (the .EXE files of ZEPHRON_DOS_PROGRAMS) on drive D:, then
// writes what DOS left on C: back into DIR. Unlike Debian's DOSBox it emulates the CPUs before the 386.
// usage: node run.js [--cpu TYPE] [--ver X.Y] [--seconds N] DIR BATCH
//   TYPE as DOSBox-X's cputype (8086, 80186_prefetch, 286, 386, auto ...); X.Y the DOS
//   version it reports. ZEPHRON_DOSBOX_X names the directory `npm ci` installed into.
const fs = require("fs");
const path = require("path");

function usage(message) {
  process.stderr.write(`${message}\nusage: node run.js [--cpu TYPE] [--ver X.Y] [--seconds N] DIR BATCH\n`);
  process.exit(2);
}

const args = process.argv.slice(2);
let cpu = "auto";
let version = "5.0";
let seconds = 60;
while (args.length > 0 && args[0].startsWith("--")) {
  const option = args.shift();
  const value = args.shift();
  if (value === undefined) usage(`${option} needs a value`);
  if (option === "--cpu") cpu = value;
  else if (option === "--ver") version = value;
  else if (option === "--seconds") seconds = Number(value);
  else usage(`unknown option ${option}`);
}
if (args.length !== 2) usage("DIR and BATCH are needed");
const [dir, batch] = args;
// The words go into the emulator's configuration: nothing there may start a new line.
for (const word of [cpu, version, batch]) {
  if (!/^[A-Za-z0-9_.]+$/.test(word)) usage(`not a plain word: ${word}`);
}
const programs = process.env.ZEPHRON_DOS_PROGRAMS;
if (!programs) usage("set ZEPHRON_DOS_PROGRAMS to the directory of ZEPHRON.EXE");
const installed = process.env.ZEPHRON_DOSBOX_X;
if (!installed) usage("set ZEPHRON_DOSBOX_X to the directory npm ci installed into");
const dist = path.join(path.resolve(installed), "node_modules", "emulators", "dist") + path.sep;

// Every file is copied into a buffer of its own: a small Buffer from readFileSync is a view
// into Node's shared pool, and the package sends the view's whole underlying buffer.
const files = [];
const emptyDirectories = [];
function gather(root, prefix) {
  for (const name of fs.readdirSync(root).sort()) {
    const full = path.join(root, name);
    if (fs.statSync(full).isDirectory()) {
      if (fs.readdirSync(full).length === 0) emptyDirectories.push(prefix + name);
      gather(full, `${prefix}${name}/`);
    } else {
      files.push({ path: prefix + name, contents: new Uint8Array(fs.readFileSync(full)) });
    }
  }
}
gather(dir, "c/");
// Drive D: holds the programs alone, not the build directory around them.
for (const name of fs.readdirSync(programs).sort()) {
  if (!name.endsWith(".EXE")) continue;
  files.push({ path: `d/${name}`, contents: new Uint8Array(fs.readFileSync(path.join(programs, name))) });
}

// Where the emulator puts the files it is given, and mounts from.
const home = "/home/web_user";
// `exit` in the autoexec does not end this emulator, so the run's end is this line.
const marker = "ZEPHRON-END-OF-RUN";
const conf = `[sdl]
autolock=false
[dosbox]
machine=svga_s3
memsize=16
fastbioslogo=true
startbanner=false
[cpu]
core=normal
cputype=${cpu}
cycles=fixed 20000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
ver=${version}
xms=true
ems=true
umb=true
[autoexec]
mount c c
mount d d
c:
call ${batch}
echo ${marker}
`;

function fail(message) {
  process.stderr.write(`DOSBox-X: ${message}\n`);
  process.exit(1);
}

// What DOS left on C: replaces DIR's content: changed files are written, deleted ones go.
function copyBack(FS, emulated, host) {
  const names = new Set();
  for (const name of FS.readdir(emulated)) {
    if (name === "." || name === "..") continue;
    names.add(name);
    const from = `${emulated}/${name}`;
    const to = path.join(host, name);
    if (FS.isDir(FS.stat(from).mode)) {
      fs.mkdirSync(to, { recursive: true });
      copyBack(FS, from, to);
    } else {
      fs.writeFileSync(to, FS.readFile(from));
    }
  }
  for (const name of fs.readdirSync(host)) {
    if (!names.has(name)) fs.rmSync(path.join(host, name), { recursive: true, force: true });
  }
}

async function main() {
  require(`${dist}emulators.js`);
  const emulators = global.emulators;
  emulators.pathPrefix = dist;

  // The emulator pauses for the event loop once 24 ms by the clock have passed, wherever it
  // is; where that falls inside the console device's write (the shell's ANSI clear at its
  // start) or DOS's closing of files, its stack cannot be wound back and it traps
  // ("unreachable"), the more often the busier the machine. With the time of its last wake-up held in the future it never takes such a pause:
  // the run goes on without one, in emulated time, and only the waits that cannot be skipped
  // (the shell's read of the keyboard) still yield.
  const modules = await emulators.wasmModules();
  const dosboxX = await modules.dosboxx();
  let Module = null;
  const instantiate = dosboxX.instantiate.bind(dosboxX);
  dosboxX.instantiate = (module) => {
    Module = module;
    Object.defineProperty(module, "last_wakeup", {
      get: () => Number.POSITIVE_INFINITY,
      set: () => {},
    });
    // The package brings files only; an empty directory is made in its file system directly.
    return instantiate(module).then(() => {
      for (const name of emptyDirectories) module.FS.mkdirTree(`${home}/${name}`);
    });
  };

  const timer = setTimeout(() => fail(`no end of the run after ${seconds} s`), seconds * 1000);
  const ci = await emulators.dosboxXNode([...files, { dosboxConf: conf, jsdosConf: { version: "8" } }]);
  let shown = "";
  ci.events().onMessage((type, ...message) => {
    if (type === "error") fail(message.join(" "));
  });
  ci.events().onExit(() => fail("the emulator ended before the run did"));
  ci.events().onStdout((text) => {
    shown += text;
    if (!shown.includes(`\n${marker}\r`)) return;
    clearTimeout(timer);
    // Every pause taken was one of those that cannot be skipped, or the guard above failed.
    if (Module.sleep_count !== Module.nonskippable_sleep_count) {
      fail(`${Module.sleep_count - Module.nonskippable_sleep_count} pauses that could be skipped`);
    }
    copyBack(Module.FS, `${home}/c`, dir);
    process.exit(0);
  });
}

main().catch((error) => fail(error && error.stack ? error.stack : String(error)));
