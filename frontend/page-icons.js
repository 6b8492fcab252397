// The names of the icons the pages draw from the frame's icon set (dynamic-icons.js),
// in the pages' table order: one list for every page that shows them.
(() => {
  'use strict';
  window.pageIconNames = Object.freeze([
    'chevron-right', 'minus', 'maximize', 'x', 'activity', 'sliders-horizontal',
    'chart-no-axes-column', 'chart-no-axes-combined', 'plug-zap', 'tv-minimal-play',
    'download', 'settings-2', 'plus', 'radio', 'pause', 'rotate-ccw', 'scan-line', 'cpu',
    'list-filter', 'hard-drive', 'monitor', 'git-branch', 'columns-3', 'layers',
    'shield-check', 'chevron-down', 'arrow-up-right', 'shield', 'trash-2', 'play', 'check',
    'folder', 'folder-open',
  ]);
})();
