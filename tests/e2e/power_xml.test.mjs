// The Power Settings Explorer XML reader and writer of the power plan page, run in
// the page: the limits at their edges, every refusal, and a written plan read back.
import assert from 'node:assert/strict';
import { openPower } from './power_fixture.mjs';

const test = globalThis.e2eTest;

const SCHEME = '381b4222-f694-41f0-9685-ff5bb260df2e';
const SUBGROUP = '54533251-82be-4824-96c1-47b60b740d00';
const guid = (n) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

// Builds a file in the page: `schemes` schemes times `settings` settings, values by `value`.
const xmlSource = `({ schemes = 1, settings = 1, value = '1', extra = '', rootExtra = '', head = '' }) => {
  const guid = (n) => '00000000-0000-4000-8000-' + n.toString(16).padStart(12, '0');
  let body = '';
  for (let s = 0; s < settings; s++) {
    let values = '';
    for (let k = 0; k < schemes; k++) {
      values += '<acindex scheme="' + guid(100000 + k) + '" value="' + value + '"/><dcindex scheme="' + guid(100000 + k) + '" value="1"/>';
    }
    body += '<setting guid="' + guid(s) + '" name="n">' + values + '</setting>';
  }
  return head + '<root' + rootExtra + '><subgroup guid="${SUBGROUP}">' + body + extra + '</subgroup></root>';
}`;

test('power xml: limits at their edges and every refusal', async ({ open }) => {
  const { page } = await openPower(open, { show: false });
  const outcome = (options) => page.evaluate(([source, o]) => {
    try {
      const read = window.PowerPlanXml.read(typeof o === 'string' ? o : eval(source)(o));
      return `${read.length} schemes, ${read[0].document.settings.length} settings`;
    } catch (error) {
      return error.message;
    }
  }, [xmlSource, options]);
  const cases = [
    [{ schemes: 128 }, '128 schemes, 1 settings'],
    [{ schemes: 129 }, 'XML 方案超过 128 个'],
    [{ settings: 4096 }, '1 schemes, 4096 settings'],
    [{ settings: 4097 }, 'XML 设置超过 4096 项'],
    [{ value: '4294967295' }, '1 schemes, 1 settings'],
    [{ value: '4294967296' }, 'XML 取值不是有效 DWORD'],
    [{ value: '-1' }, 'XML 取值不是有效 DWORD'],
    [{ value: '0x10' }, 'XML 取值不是有效 DWORD'],
    [{ head: '<!doctype root>' }, 'XML 超出大小限制或包含不允许的 DTD/实体声明'],
    [{ head: '<!DOCTYPE root [<!EnTiTy x "y">]>' }, 'XML 超出大小限制或包含不允许的 DTD/实体声明'],
    [{ extra: `<!-- ${'x'.repeat(2097152)} -->` }, 'XML 超出大小限制或包含不允许的 DTD/实体声明'],
    [{ rootExtra: ' version="1"' }, '不支持的 XML 属性 version'],
    [{ extra: '<other/>' }, 'XML 含未知设置节点'],
    [{ extra: `<setting guid="${guid(0)}"><acindex scheme="${SCHEME}" value="1"/></setting>` }, 'XML 包含重复设置'],
    [{ extra: `<setting guid="${guid(9)}"><acindex scheme="${SCHEME}" value="1"/><acindex scheme="${SCHEME}" value="2"/></setting>` },
      'XML 包含重复 AC/DC 值'],
    [{ extra: `<setting guid="${guid(9)}"><acindex scheme="${SCHEME}" value="1"><x/></acindex></setting>` }, 'XML 含未知取值节点'],
    [{ extra: `<setting guid="${guid(9)}"><acindex scheme="${SCHEME}" value="1" extra="1"/></setting>` }, '不支持的 XML 属性 extra'],
    [{ extra: `<setting guid="not-a-guid"/>` }, 'XML 包含无效 GUID'],
    [`<root><subgroup guid="${SUBGROUP}"/><other/></root>`, 'XML 含未知根节点'],
    [`<root><subgroup guid="${SUBGROUP}"><setting guid="${guid(1)}"/></subgroup></root>`, 'XML 没有可导入方案'],
    ['<plans/>', '不是可识别的 Power Settings Explorer XML'],
    ['<root><unclosed></root>', '不是可识别的 Power Settings Explorer XML'],
  ];
  const seen = [];
  for (const [options] of cases) seen.push(await outcome(options));
  assert.deepEqual(seen, cases.map(([, expected]) => expected));
});

test('power xml: a file of several schemes reads in first-seen order; a written plan reads back', async ({ open }) => {
  const { page } = await openPower(open, { show: false });
  const upper = `{${SCHEME.toUpperCase()}}`;
  const text = `<root><subgroup guid="{${SUBGROUP.toUpperCase()}}">
    <setting guid="${guid(1)}" name="忽略"><dcindex scheme="${guid(7)}" value="3"/><acindex scheme="${upper}" value="5"/></setting>
    <setting guid="${guid(2)}"><acindex scheme="${upper}" value="0"/><dcindex scheme="${upper}" value="1"/></setting>
  </subgroup></root>`;
  const read = await page.evaluate((t) => window.PowerPlanXml.read(t), text);
  const doc = (scheme, settings) => ({ scheme, document: { format: 'brumel-power-plan', schema: 1, name: `XML ${scheme.slice(0, 8)}`,
    description: '', settings } });
  assert.deepEqual(read, [
    doc(guid(7), [{ subgroup: SUBGROUP, setting: guid(1), dc: 3 }]),
    doc(SCHEME, [{ subgroup: SUBGROUP, setting: guid(1), ac: 5 }, { subgroup: SUBGROUP, setting: guid(2), ac: 0, dc: 1 }]),
  ]);

  const plan = { format: 'brumel-power-plan', schema: 1, name: '游戏', description: '', settings: [
    { subgroup: SUBGROUP, setting: guid(1), ac: 4294967295, dc: 0 },
    { subgroup: guid(5), setting: guid(2), ac: 1, dc: 2 },
    { subgroup: SUBGROUP, setting: guid(3), ac: 7, dc: 8 },
  ] };
  const written = await page.evaluate(([p, s]) => window.PowerPlanXml.write(p, s), [plan, upper]);
  assert.ok(written.startsWith('<?xml version="1.0" encoding="utf-8"?>\n<root><subgroup guid="' + SUBGROUP + '">'), written);
  const back = await page.evaluate((t) => window.PowerPlanXml.read(t), written);
  assert.deepEqual(back.map((b) => b.scheme), [SCHEME]);
  assert.deepEqual(back[0].document.settings, [plan.settings[0], plan.settings[2], plan.settings[1]], 'grouped by subgroup');

  const refused = await page.evaluate(([p, s]) => {
    const attempt = (f) => { try { f(); return 'written'; } catch (e) { return e.message; } };
    return [attempt(() => window.PowerPlanXml.write({ settings: [{ ...p.settings[0], dc: undefined }] }, s)),
      attempt(() => window.PowerPlanXml.write(p, 'scheme'))];
  }, [plan, SCHEME]);
  assert.deepEqual(refused, ['方案缺少完整 AC/DC DWORD 值', 'XML 包含无效 GUID']);
});
