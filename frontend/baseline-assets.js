// The baseline page's icon table: the pages' outline drawings by name, in the order
// page-icons.js lists them. The drawings are the frame's icon set (dynamic-icons.js),
// which loads after this script, so each entry reads its drawing when it is first
// asked for; a name the set lacks reads as an empty icon.
(() => {
  'use strict';
  const names = window.pageIconNames;
  const icons = {};
  for (const name of names) {
    Object.defineProperty(icons, name, {
      enumerable: true,
      get: () => (window.dynamicIcons && window.dynamicIcons[name]) || '',
    });
  }
  window.baselineAssets = Object.freeze({ icons: Object.freeze(icons) });
})();
