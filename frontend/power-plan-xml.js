// The Power Settings Explorer XML format: reading a file into one plan document per
// scheme it carries values for, and writing a plan document for one scheme. The text
// is checked for size and DTD declarations before the parser sees it.
(() => {
  'use strict';

  const MAX_TEXT = 2097152;
  const MAX_SCHEMES = 128;
  const MAX_SETTINGS = 4096;
  const DWORD_MAX = 4294967295;
  const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  const ATTRIBUTES = { root: [], subgroup: ['guid'], setting: ['guid', 'name'], acindex: ['scheme', 'value'],
    dcindex: ['scheme', 'value'] };

  const refuse = (message) => {
    throw new Error(message);
  };

  const normalGuid = (text) => {
    let value = String(text === undefined || text === null ? '' : text).trim();
    if (value.startsWith('{') && value.endsWith('}')) value = value.slice(1, -1);
    value = value.toLowerCase();
    return GUID.test(value) ? value : refuse('XML 包含无效 GUID');
  };

  const checkAttributes = (element) => {
    const allowed = ATTRIBUTES[element.localName] || [];
    for (const attribute of element.attributes) {
      if (!allowed.includes(attribute.name)) refuse('不支持的 XML 属性 ' + attribute.name);
    }
  };

  const dword = (text) => {
    const value = text === null ? '' : String(text);
    if (!/^\d+$/.test(value) || Number(value) > DWORD_MAX) refuse('XML 取值不是有效 DWORD');
    return Number(value);
  };

  const childless = (element) => [...element.childNodes].every((n) => n.nodeType === Node.TEXT_NODE && !n.nodeValue.trim());

  const parse = (text) => {
    const parsed = new DOMParser().parseFromString(text, 'application/xml');
    const root = parsed.documentElement;
    if (!root || parsed.getElementsByTagName('parsererror').length || root.localName !== 'root') {
      refuse('不是可识别的 Power Settings Explorer XML');
    }
    return root;
  };

  const read = (input) => {
    const text = String(input);
    if (text.length > MAX_TEXT || /<!DOCTYPE|<!ENTITY/i.test(text)) refuse('XML 超出大小限制或包含不允许的 DTD/实体声明');
    const root = parse(text);
    checkAttributes(root);
    const seen = new Set();
    // scheme GUID -> { entries: Map(pair -> entry) } in first-seen order.
    const schemes = new Map();
    for (const subgroup of root.children) {
      if (subgroup.localName !== 'subgroup') refuse('XML 含未知根节点');
      checkAttributes(subgroup);
      const subgroupGuid = normalGuid(subgroup.getAttribute('guid'));
      for (const setting of subgroup.children) {
        if (setting.localName !== 'setting') refuse('XML 含未知设置节点');
        checkAttributes(setting);
        const settingGuid = normalGuid(setting.getAttribute('guid'));
        const pair = subgroupGuid + '/' + settingGuid;
        if (seen.has(pair)) refuse('XML 包含重复设置');
        seen.add(pair);
        if (seen.size > MAX_SETTINGS) refuse('XML 设置超过 4096 项');
        for (const index of setting.children) {
          const supply = { acindex: 'ac', dcindex: 'dc' }[index.localName];
          if (!supply || !childless(index)) refuse('XML 含未知取值节点');
          checkAttributes(index);
          const value = dword(index.getAttribute('value'));
          const scheme = normalGuid(index.getAttribute('scheme'));
          if (!schemes.has(scheme)) {
            if (schemes.size >= MAX_SCHEMES) refuse('XML 方案超过 128 个');
            schemes.set(scheme, new Map());
          }
          const entries = schemes.get(scheme);
          if (!entries.has(pair)) entries.set(pair, { subgroup: subgroupGuid, setting: settingGuid });
          const entry = entries.get(pair);
          if (supply in entry) refuse('XML 包含重复 AC/DC 值');
          entry[supply] = value;
        }
      }
    }
    if (!schemes.size) refuse('XML 没有可导入方案');
    return [...schemes].map(([scheme, entries]) => ({ scheme, document: { format: 'brumel-power-plan', schema: 1,
      name: 'XML ' + scheme.slice(0, 8), description: '', settings: [...entries.values()] } }));
  };

  const isDword = (value) => Number.isInteger(value) && value >= 0 && value <= DWORD_MAX;

  const write = (document, schemeGuid) => {
    const scheme = normalGuid(schemeGuid);
    const xml = window.document.implementation.createDocument(null, 'root', null);
    const subgroups = new Map();
    const settings = Array.isArray(document && document.settings) ? document.settings : [];
    for (const entry of settings) {
      if (!entry || !isDword(entry.ac) || !isDword(entry.dc)) refuse('方案缺少完整 AC/DC DWORD 值');
      const subgroupGuid = normalGuid(entry.subgroup);
      if (!subgroups.has(subgroupGuid)) {
        const element = xml.createElement('subgroup');
        element.setAttribute('guid', subgroupGuid);
        xml.documentElement.appendChild(element);
        subgroups.set(subgroupGuid, element);
      }
      const setting = xml.createElement('setting');
      setting.setAttribute('guid', normalGuid(entry.setting));
      for (const [tag, value] of [['acindex', entry.ac], ['dcindex', entry.dc]]) {
        const index = xml.createElement(tag);
        index.setAttribute('scheme', scheme);
        index.setAttribute('value', String(value));
        setting.appendChild(index);
      }
      subgroups.get(subgroupGuid).appendChild(setting);
    }
    return '<?xml version="1.0" encoding="utf-8"?>\n' + new XMLSerializer().serializeToString(xml);
  };

  window.PowerPlanXml = Object.freeze({ read, write });
})();
