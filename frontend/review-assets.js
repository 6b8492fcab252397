// The review page's icon table (Lucide outline drawings, ISC licence: assets/LUCIDE-LICENSE).
// It is the baseline page's table itself, the same 33 names and drawings; this script
// runs before that table exists, so the page reads it when it first asks for an icon.
(() => {
  'use strict';
  const assets = {};
  Object.defineProperty(assets, 'icons', {
    enumerable: true,
    get: () => (window.baselineAssets && window.baselineAssets.icons) || Object.freeze({}),
  });
  window.reviewAssets = Object.freeze(assets);
})();
