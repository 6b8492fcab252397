// The baseline page's icon table: 33 outline drawings by name, in the page's table
// order. The drawings are the frame's icon set (dynamic-icons.js), which loads after
// this script, so each entry reads its drawing when it is first asked for; a name the
// set lacks reads as an empty icon.
(() => {
  'use strict';
  const names = [
    'chevron-right', 'minus', 'maximize', 'x', 'activity', 'sliders-horizontal',
    'chart-no-axes-column', 'chart-no-axes-combined', 'plug-zap', 'tv-minimal-play',
    'download', 'settings-2', 'plus', 'radio', 'pause', 'rotate-ccw', 'scan-line', 'cpu',
    'list-filter', 'hard-drive', 'monitor', 'git-branch', 'columns-3', 'layers',
    'shield-check', 'chevron-down', 'arrow-up-right', 'shield', 'trash-2', 'play', 'check',
    'folder', 'folder-open',
  ];
  const icons = {};
  for (const name of names) {
    Object.defineProperty(icons, name, {
      enumerable: true,
      get: () => (window.dynamicIcons && window.dynamicIcons[name]) || '',
    });
  }
  window.baselineAssets = Object.freeze({ icons: Object.freeze(icons) });
})();
