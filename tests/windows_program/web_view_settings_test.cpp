// The main window's web view settings, written on a stand-in for the runtime's
// settings object that answers as many of its interface versions as a runtime of a
// given age does: the zoom by Ctrl+wheel and by pinching, and the browser shortcuts,
// end up off and read back as off, and the start-up log names what an older runtime
// could not turn off.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/shell/webview_page_settings.h"

namespace {

using kova::platform::win32::apply_page_settings;

// A property of the stand-in: its value, or the failure its write answers.
#define KOVA_FAKE_SWITCH(Name)                                                        \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return read(#Name, value); } \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return write(#Name, value); }

class StandInSettings final : public ICoreWebView2Settings5 {
 public:
  // `version`: the newest ICoreWebView2SettingsN the runtime has (1 to 5).
  explicit StandInSettings(int version) : version_(version) {}

  std::map<std::string, BOOL> values;
  // A write of this property fails with this code.
  std::map<std::string, HRESULT> failing_writes;
  // A property that reads back on whatever was written to it.
  std::string stuck_on;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    const IID* versions[] = {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                             &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5};
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (int n = 0; n < version_; ++n) known = known || IsEqualIID(iid, *versions[n]);
    if (!known) return E_NOINTERFACE;
    *out = static_cast<ICoreWebView2Settings5*>(this);
    AddRef();
    return S_OK;
  }
  // Lives on the test's stack: the references are counted only to be checked.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  ULONG references() const { return references_; }

  KOVA_FAKE_SWITCH(IsScriptEnabled)
  KOVA_FAKE_SWITCH(IsWebMessageEnabled)
  KOVA_FAKE_SWITCH(AreDefaultScriptDialogsEnabled)
  KOVA_FAKE_SWITCH(IsStatusBarEnabled)
  KOVA_FAKE_SWITCH(AreDevToolsEnabled)
  KOVA_FAKE_SWITCH(AreDefaultContextMenusEnabled)
  KOVA_FAKE_SWITCH(AreHostObjectsAllowed)
  KOVA_FAKE_SWITCH(IsZoomControlEnabled)
  KOVA_FAKE_SWITCH(IsBuiltInErrorPageEnabled)
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }
  KOVA_FAKE_SWITCH(AreBrowserAcceleratorKeysEnabled)
  KOVA_FAKE_SWITCH(IsPasswordAutosaveEnabled)
  KOVA_FAKE_SWITCH(IsGeneralAutofillEnabled)
  KOVA_FAKE_SWITCH(IsPinchZoomEnabled)

 private:
  HRESULT read(const std::string& name, BOOL* value) {
    auto it = values.find(name);
    *value = it == values.end() ? TRUE : it->second;  // every switch starts on
    return S_OK;
  }
  HRESULT write(const std::string& name, BOOL value) {
    if (auto failing = failing_writes.find(name); failing != failing_writes.end()) return failing->second;
    values[name] = name == stuck_on ? TRUE : value;
    return S_OK;
  }
  int version_;
  ULONG references_ = 1;
};

#undef KOVA_FAKE_SWITCH

struct Case {
  const char* name;
  int version;
  bool context_menus;
  std::string failing_write;  // with E_ACCESSDENIED
  std::string stuck_on;
  // Each off ("" for a switch the runtime lacks, which then stays on).
  std::map<std::string, BOOL> after;
  // What each start-up log line holds, in order.
  std::vector<std::string> lines;
};

TEST(WebViewPageSettings, ZoomAndShortcutsEndOffAndWhatTheRuntimeCannotTurnOffIsLogged) {
  const std::map<std::string, BOOL> all_off = {{"IsZoomControlEnabled", FALSE},
                                               {"IsPinchZoomEnabled", FALSE},
                                               {"AreBrowserAcceleratorKeysEnabled", FALSE}};
  const Case cases[] = {
      {"a current runtime", 5, true, "", "", all_off, {}},
      {"a runtime without the pinch setting", 4, true, "", "",
       {{"IsZoomControlEnabled", FALSE}, {"AreBrowserAcceleratorKeysEnabled", FALSE}, {"IsPinchZoomEnabled", TRUE}},
       {"WebView2 运行时不能关闭双指捏合缩放 (没有 ICoreWebView2Settings5)"}},
      {"the first runtimes", 1, true, "", "",
       {{"IsZoomControlEnabled", FALSE}, {"AreBrowserAcceleratorKeysEnabled", TRUE}, {"IsPinchZoomEnabled", TRUE}},
       {"WebView2 运行时不能关闭浏览器快捷键 (没有 ICoreWebView2Settings3)",
        "WebView2 运行时不能关闭双指捏合缩放 (没有 ICoreWebView2Settings5)"}},
      {"a refused zoom switch", 5, false, "IsZoomControlEnabled", "",
       {{"IsZoomControlEnabled", TRUE}, {"IsPinchZoomEnabled", FALSE}, {"AreBrowserAcceleratorKeysEnabled", FALSE},
        {"AreDefaultContextMenusEnabled", FALSE}},
       {"WebView2 未能关闭 Ctrl+滚轮与 Ctrl+加减号缩放: "}},
      {"a pinch switch that does not hold", 5, true, "", "IsPinchZoomEnabled",
       {{"IsZoomControlEnabled", FALSE}, {"IsPinchZoomEnabled", TRUE}, {"AreBrowserAcceleratorKeysEnabled", FALSE}},
       {"WebView2 关闭 双指捏合缩放 后读回仍是开启"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInSettings settings(c.version);
    if (!c.failing_write.empty()) settings.failing_writes[c.failing_write] = E_ACCESSDENIED;
    settings.stuck_on = c.stuck_on;
    const std::vector<std::string> lines = apply_page_settings(settings, c.context_menus);
    for (const auto& [name, value] : c.after) {
      BOOL now = TRUE;
      auto it = settings.values.find(name);
      if (it != settings.values.end()) now = it->second;
      EXPECT_EQ(now, value) << name;
    }
    EXPECT_EQ(settings.values.count("AreDefaultContextMenusEnabled"), c.context_menus ? 0u : 1u);
    EXPECT_EQ(settings.values["AreDevToolsEnabled"], FALSE);
    EXPECT_EQ(settings.values["IsWebMessageEnabled"], TRUE);
    ASSERT_EQ(lines.size(), c.lines.size()) << (lines.empty() ? "" : lines[0]);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    EXPECT_EQ(settings.references(), 1u) << "an interface the settings step asked for was not released";
  }
}

}  // namespace
