// Regenerates the palette test vectors from an independent implementation of the same colour science
// (@material/material-color-utilities on the npm registry). The tests read only the JSON written here.
//
//   cd core/vellumtide-core/tests/palette/data && npm install && node make_vectors.mjs
//
// node_modules/ is not committed. Version 0.3.0 is pinned: the package index of 0.4.0 does not load under
// Node's ES module rules.
import { Hct, TonalPalette, QuantizerCelebi } from '@material/material-color-utilities';
import { mkdirSync, writeFileSync } from 'node:fs';

const here = new URL('.', import.meta.url).pathname;

function hex(argb) {
  return '#' + (argb & 0xffffff).toString(16).toUpperCase().padStart(6, '0');
}

// Deterministic pseudo-random numbers so the vectors do not change between runs.
function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function rgb(r, g, b) {
  return ((0xff << 24) | (r << 16) | (g << 8) | b) >>> 0;
}

// Sorted keys at every level, compact, as our own serialiser writes them.
function sortedJson(value) {
  if (Array.isArray(value)) return '[' + value.map(sortedJson).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).sort();
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + sortedJson(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}

function write(name, value) {
  writeFileSync(here + name, sortedJson(value) + '\n');
}

// --- HCT both ways ----------------------------------------------------------------------------
const random = lcg(0x5eed);
const forwardColours = [
  0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0x808080, 0x010101,
  0xfefefe, 0x5e5e62, 0x8b6f5a, 0x123456, 0xabcdef,
];
while (forwardColours.length < 256) forwardColours.push(Math.floor(random() * 0x1000000));
const forward = forwardColours.map((c) => {
  const h = Hct.fromInt(rgb((c >> 16) & 255, (c >> 8) & 255, c & 255));
  return { colour: hex(c), hue: h.hue, chroma: h.chroma, tone: h.tone };
});

const inverse = [];
for (let hue = 0; hue < 360; hue += 30) {
  for (const chroma of [0, 1, 4, 8, 16, 24, 36, 48, 60, 80, 120, 200]) {
    for (const tone of [0, 4, 6, 10, 12, 17, 20, 22, 30, 40, 50, 60, 70, 80, 90, 92, 94, 96, 98, 100]) {
      inverse.push({ hue: hue + 7.5, chroma, tone, colour: hex(Hct.from(hue + 7.5, chroma, tone).toInt()) });
    }
  }
}
write('hct.json', { forward, inverse });

// --- Tonal palettes ---------------------------------------------------------------------------
const palettes = [];
for (const [hue, chroma] of [
  [27.4, 60], [142.1, 48], [282.8, 36], [260, 1.5], [260, 1], [90.5, 16.2], [200, 12], [330, 8], [60, 26], [0, 120],
]) {
  const palette = TonalPalette.fromHueAndChroma(hue, chroma);
  const tones = [];
  // Tone 99 is left out: the reference special-cases it (no role of ours uses it).
  for (let tone = 0; tone <= 100; tone += 1) {
    if (tone !== 99) tones.push({ tone, colour: hex(palette.tone(tone)) });
  }
  palettes.push({ hue, chroma, tones });
}
write('palettes.json', { palettes });

// --- Quantizer on synthetic images ------------------------------------------------------------
function image(name, width, height, pixelAt) {
  const pixels = [];
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) pixels.push(pixelAt(x, y) >>> 0);
  return { name, width, height, pixels };
}
const noise = lcg(0xc0101);
const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
const patchColours = [0xe53935, 0x1e88e5, 0x43a047, 0xfdd835, 0x8e24aa, 0x6d4c41, 0x00897b, 0x212121];
const patchNoise = lcg(0x60);
const patchRandom = Array.from({ length: 60 }, () =>
  rgb(Math.floor(patchNoise() * 256), Math.floor(patchNoise() * 256), Math.floor(patchNoise() * 256)));
const images = [
  image('two_colours', 16, 16, (x) => (x < 8 ? rgb(0xe5, 0x39, 0x35) : rgb(0x1e, 0x88, 0xe5))),
  image('eight_patches', 32, 32, (x, y) => {
    const c = patchColours[(y < 12 ? 0 : 4) + Math.min(3, Math.floor(x / (6 + (y % 3))))];
    return rgb((c >> 16) & 255, (c >> 8) & 255, c & 255);
  }),
  image('gradient', 64, 64, (x, y) => rgb(x * 4, y * 4, 96)),
  image('noisy_patches', 48, 48, (x, y) => {
    const c = patchColours[(x < 24 ? 0 : 1) + (y < 24 ? 0 : 2)];
    const n = () => (noise() - 0.5) * 24;
    return rgb(clamp(((c >> 16) & 255) + n()), clamp(((c >> 8) & 255) + n()), clamp((c & 255) + n()));
  }),
  image('sixty_patches', 40, 24, (x, y) => patchRandom[Math.floor(y / 4) * 10 + Math.floor(x / 4)]),
  image('many_colours', 40, 40, (x, y) => rgb((x * 37 + y * 11) & 255, (x * 5 + y * 29) & 255, (x * y * 3) & 255)),
];

// The reference starts its k-means from random cluster indices; run it under several seeds and keep the
// images whose result does not depend on them.
const quantized = [];
for (const img of images) {
  const runs = [1, 2, 3, 4, 5].map((seed) => {
    const saved = Math.random;
    Math.random = lcg(seed);
    try {
      const result = QuantizerCelebi.quantize(img.pixels, 128);
      return [...result.entries()]
        .map(([colour, population]) => ({ colour: hex(colour), population }))
        .sort((a, b) => (a.colour < b.colour ? -1 : a.colour > b.colour ? 1 : 0));
    } finally {
      Math.random = saved;
    }
  });
  const stable = runs.every((r) => JSON.stringify(r) === JSON.stringify(runs[0]));
  console.log(`quantizer ${img.name}: ${runs[0].length} colours, ${stable ? 'stable' : 'depends on the random start'}`);
  quantized.push({
    name: img.name,
    width: img.width,
    height: img.height,
    pixels: img.pixels.map((p) => hex(p).slice(1)).join(''),
    stable,
    result: runs[0],
  });
}
write('quantizer.json', { images: quantized });

// --- Schemes of a dozen seeds, built from the reference's HCT and tonal palettes with our rules --------
const roleTones = [
  ['primary', 'p', 40, 80], ['onPrimary', 'p', 100, 20], ['primaryContainer', 'p', 90, 30],
  ['onPrimaryContainer', 'p', 10, 90], ['secondaryContainer', 's', 90, 30], ['onSecondaryContainer', 's', 10, 90],
  ['surface', 'n', 98, 6], ['surfaceContainerLow', 'n', 96, 4], ['surfaceContainer', 'n', 94, 12],
  ['surfaceContainerHigh', 'n', 92, 17], ['surfaceContainerHighest', 'n', 90, 22], ['onSurface', 'n', 10, 90],
  ['onSurfaceVariant', 'nv', 30, 80], ['outline', 'nv', 50, 60], ['outlineVariant', 'nv', 80, 30],
];
const clampTo = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
function scheme(seed) {
  const hct = Hct.fromInt(rgb((seed >> 16) & 255, (seed >> 8) & 255, seed & 255));
  const grey = hct.chroma < 6;
  let pal;
  if (grey) {
    pal = { p: [260, 1.5], s: [260, 1.5], n: [260, 1.0], nv: [260, 1.5] };
  } else {
    const p = clampTo(hct.chroma, 36, 60);
    pal = { p: [hct.hue, p], s: [hct.hue, clampTo(0.45 * p, 16, 26)], n: [hct.hue, 8], nv: [hct.hue, 12] };
  }
  const mode = (dark) => {
    const roles = {};
    for (const [role, which, light, darkTone] of roleTones) {
      const [hue, chroma] = pal[which];
      roles[role] = hex(TonalPalette.fromHueAndChroma(hue, chroma).tone(dark ? darkTone : light));
    }
    return roles;
  };
  return { value: { seed: hex(seed), achromatic: grey, light: mode(false), dark: mode(true) }, chroma: hct.chroma };
}
const seeds = {
  red: 0xff0000, green: 0x00ff00, blue: 0x0000ff, grey: 0x808080, black: 0x000000, white: 0xffffff,
  brown: 0x8b7766, magenta: 0xff00ff, yellow: 0xffff00, teal: 0x00897b, orange: 0xfb8c00, navy: 0x1a237e,
  slate: 0x6e7479, fallback: 0x5e5e62,
};
mkdirSync(here + 'schemes', { recursive: true });
for (const [name, seed] of Object.entries(seeds)) {
  const { value, chroma } = scheme(seed);
  console.log(`scheme ${name} ${hex(seed)}: chroma ${chroma.toFixed(2)}`);
  write(`schemes/${name}.json`, value);
}
