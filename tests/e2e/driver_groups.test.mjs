// The driver chain classifier, as the baseline and evidence views call it.
import assert from 'node:assert/strict';

const test = globalThis.e2eTest;

test('driver chain classifier: chains, roles, normalisation and the unknown record', async ({ open }) => {
  const { page } = await open.preview();
  const cases = [
    { input: 'C:\\Windows\\System32\\drivers\\nvlddmkm.sys', normalized: 'nvlddmkm.sys', id: 'graphics', role: '显卡厂商内核驱动', known: true },
    { input: 'C:/Windows/System32/drivers/stornvme.sys', normalized: 'stornvme.sys', id: 'storage', role: '存储控制器或 NVMe 驱动', known: true },
    { input: 'Wdf01000.sys', normalized: 'wdf01000.sys', id: 'system-framework', role: 'Windows 内核或驱动框架', known: true },
    { input: 'e2fnexpress.sys', normalized: 'e2fnexpress.sys', id: 'network', role: '驱动模块', known: true },
    { input: 'e2fexpress.sys', normalized: 'e2fexpress.sys', id: 'network', role: '驱动模块', known: true },
    { input: 'dxgkrnl.sys', normalized: 'dxgkrnl.sys', id: 'graphics', role: 'Windows 图形内核组件', known: true },
    { input: ' storport.sys ', normalized: 'storport.sys', id: 'storage', role: 'Windows 存储端口组件', known: true },
    { input: 'ndis.sys', normalized: 'ndis.sys', id: 'network', role: 'Windows 网络协议或驱动框架', known: true },
    { input: 'HDAudBus.sys', normalized: 'hdaudbus.sys', id: 'audio', role: '驱动模块', known: true },
    { input: 'USBXHCI.SYS', normalized: 'usbxhci.sys', id: 'usb-input', role: '驱动模块', known: true },
    // A storage name that also says ntoskrnl: the first chain in table order wins.
    { input: 'nvme-ntoskrnl.sys', normalized: 'nvme-ntoskrnl.sys', id: 'storage', role: '存储控制器或 NVMe 驱动', known: true },
    { input: 'ACPI.sys', normalized: 'acpi.sys', id: 'driver:acpi.sys', label: 'acpi.sys', role: '驱动模块', known: false },
    { input: '', normalized: '', id: 'unknown', label: '未识别驱动', role: '驱动模块', known: false },
    { input: null, normalized: '', id: 'unknown', label: '未识别驱动', role: '驱动模块', known: false, driver: '' },
    { input: 'C:\\drivers\\', normalized: '', id: 'unknown', label: '未识别驱动', role: '驱动模块', known: false },
  ];
  const results = await page.evaluate((inputs) => inputs.map((i) => window.BrumelDriverGroups.classify(i)),
    cases.map((c) => c.input));
  cases.forEach((c, i) => {
    const r = results[i];
    const where = JSON.stringify(c.input);
    assert.equal(r.normalized, c.normalized, where);
    assert.equal(r.id, c.id, where);
    assert.equal(r.role, c.role, where);
    assert.equal(r.known, c.known, where);
    assert.equal(r.driver, c.driver ?? c.input, where);
    if (c.label) assert.equal(r.label, c.label, where);
    if (!c.known) {
      assert.equal(r.summary, '尚未归入已知设备链路的驱动模块', where);
      assert.equal(r.advice, '只完成一个与该驱动或设备有关的可恢复动作并复测；工具不会自动禁用设备、更新驱动或改写中断。');
    } else {
      assert.ok(Array.isArray(r.patterns) && r.patterns.length > 0 && r.advice.startsWith(r.id === 'system-framework' ? '暂不' : '一次只处理'), where);
    }
  });
  const frozen = await page.evaluate(() => {
    const groups = window.BrumelDriverGroups;
    const record = groups.classify('nvlddmkm.sys');
    record.patterns.push('changed');
    return { frozen: Object.isFrozen(groups), again: groups.classify('nvlddmkm.sys').patterns.includes('changed'),
      normalized: groups.normalize('  A\\B/C.SYS ') };
  });
  assert.deepEqual(frozen, { frozen: true, again: false, normalized: 'c.sys' });
});
