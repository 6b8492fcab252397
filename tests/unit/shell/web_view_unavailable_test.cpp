// What the user is told when the main window has no WebView2: a loader that fails its
// signature check in any way is named as that, and only a missing loader or runtime
// gets the advice to install the runtime.
#include "platform/shell/web_view_unavailable.h"

#include <gtest/gtest.h>

namespace kova::platform::shell {
namespace {

// The kind returned for an HRESULT, not the expected one, is what goes into the advice, so the two
// functions are checked as a chain.
TEST(WebViewUnavailable, EveryTrustFailureIsAFailedSignatureCheckAndOnlyAbsenceGetsTheInstallAdvice) {
  using enum WebViewUnavailableKind;
  // Signature failures come under both 0x8009 and 0x800B, so one prefix is not enough. The last
  // row, 0x00090312, has the same facility as 0x80096010 (9) but a clear top bit: it is no failure
  // code and must end as Other.
  const struct {
    std::uint32_t hresult;
    const char* what;
    WebViewUnavailableKind kind;
  } cases[] = {
      {0x80096010, "a changed byte (TRUST_E_BAD_DIGEST)", LoaderSignature},
      {0x800B0100, "no signature, or another signer's (TRUST_E_NOSIGNATURE)", LoaderSignature},
      {0x800B0109, "a chain to another root (CERT_E_UNTRUSTEDROOT)", LoaderSignature},
      {0x800B010A, "a broken chain (CERT_E_CHAINING)", LoaderSignature},
      {0x800B0111, "a distrusted certificate (TRUST_E_EXPLICIT_DISTRUST)", LoaderSignature},
      {0x80096004, "a forged certificate signature (TRUST_E_CERT_SIGNATURE)", LoaderSignature},
      {0x80096011, "a malformed signature (TRUST_E_MALFORMED_SIGNATURE)", LoaderSignature},
      {0x80092003, "a file the check cannot read (CRYPT_E_FILE_ERROR)", LoaderSignature},
      {0x80070002, "no loader, or no runtime installed", NotInstalled},
      {0x80070003, "no folder for it", NotInstalled},
      {0x8007007E, "a module the loader needs", NotInstalled},
      {0x800700C1, "a loader Windows cannot load", Other},
      {0x8007007F, "a loader without the entry", Other},
      {0x80004005, "a runtime that fails its query", Other},
      {0x00090312, "a security facility success code", Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WebViewUnavailable told = web_view_unavailable(c.hresult, "WebView2Loader.dll");
    EXPECT_EQ(told.kind, c.kind);
    const WebViewUnavailableAdvice advice = web_view_unavailable_advice(told.kind);
    EXPECT_EQ(advice.install_offered, c.kind == NotInstalled);
    if (c.kind == LoaderSignature) {
      // Position 0 means the text has to begin this way; the match stops at 0x because the digits
      // differ by row.
      EXPECT_EQ(told.why.find("WebView2 加载器 (WebView2Loader.dll) 的微软签名校验未通过 (0x"), 0u) << told.why;
      EXPECT_EQ(advice.text.find("安装 WebView2 运行时后"), std::string::npos) << advice.text;
    } else {
      // Other shares this opening with NotInstalled; the two differ here only in whether the
      // install is offered.
      EXPECT_EQ(told.why.find("未找到可用的 WebView2 运行时 (0x"), 0u) << told.why;
    }
  }
  // Here the whole text is compared, with the code's eight hex digits and the closing bracket.
  EXPECT_EQ(web_view_unavailable(0x80096010, "WebView2Loader.dll").why,
            "WebView2 加载器 (WebView2Loader.dll) 的微软签名校验未通过 (0x80096010)");
  // The loader's name is passed in but does not appear in this text.
  EXPECT_EQ(web_view_unavailable(0x80070002, "WebView2Loader.dll").why, "未找到可用的 WebView2 运行时 (0x80070002)");
}

}  // namespace
}  // namespace kova::platform::shell
