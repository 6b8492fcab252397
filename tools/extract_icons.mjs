// Development-time helper: copies the outline shapes of the icons the front end
// uses out of the lucide-static package into frontend/dynamic-icons.js, the icon
// file of the power-plan profile list and the icon set's licence. Run it after
// changing the name list; its output is committed, nothing reads the package at
// build or run time.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const lucide = join(root, 'node_modules', 'lucide-static');
const frontend = join(root, 'frontend');

const names = [
  'headphones', 'flag', 'skip-back', 'repeat', 'chevron-right', 'minus', 'maximize', 'x',
  'activity', 'sliders-horizontal', 'chart-no-axes-column', 'chart-no-axes-combined', 'plug-zap',
  'tv-minimal-play', 'download', 'settings-2', 'plus', 'radio', 'pause', 'rotate-ccw', 'scan-line',
  'cpu', 'list-filter', 'hard-drive', 'monitor', 'git-branch', 'columns-3', 'layers',
  'shield-check', 'chevron-down', 'arrow-up-right', 'shield', 'trash-2', 'play', 'check', 'folder',
  'folder-open', 'thumbs-up', 'thumbs-down', 'sparkles', 'shield-alert',
];

// The drawing elements of one icon file, one per line, without the <svg> wrapper.
const shapesOf = (name) => {
  const text = readFileSync(join(lucide, 'icons', `${name}.svg`), 'utf8');
  const body = text.slice(text.indexOf('>', text.indexOf('<svg')) + 1, text.lastIndexOf('</svg>'));
  return body.split('\n').map((line) => line.trim()).filter(Boolean).map((line) => line.replace(/\s*\/>$/, '/>'));
};

const version = JSON.parse(readFileSync(join(lucide, 'package.json'), 'utf8')).version;
const entries = names.map((name) => `    ${JSON.stringify(name)}: ${JSON.stringify(shapesOf(name).join(''))},`);
const script = `// Icon shapes: Lucide outline icons (ISC licence, see /assets/LUCIDE-LICENSE), lucide-static ${version}.
// Written by tools/extract_icons.mjs; change the name list there, not this file.
(() => {
  'use strict';
  const shapes = {
${entries.join('\n')}
  };
  const open = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">';
  const icons = {};
  for (const [name, body] of Object.entries(shapes)) icons[name] = open + body + '</svg>';
  window.dynamicIcons = Object.freeze(icons);
})();
`;
writeFileSync(join(frontend, 'dynamic-icons.js'), script);

const trash = `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${shapesOf('trash-2').join('')}</svg>\n`;
writeFileSync(join(frontend, 'assets', 'trash-2.svg'), trash);
writeFileSync(join(frontend, 'assets', 'LUCIDE-LICENSE'), readFileSync(join(lucide, 'LICENSE'), 'utf8'));
console.log(`extract_icons: ${names.length} icons from lucide-static ${version}`);
