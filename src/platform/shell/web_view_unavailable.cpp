/*
 * Sorts a failing HRESULT into a kind with its log text, and maps that kind to the notice's
 * advice. The kind alone decides whether an install is offered.
 */
#include "platform/shell/web_view_unavailable.h"

#include "core/text.h"

namespace kova::platform::shell {
namespace {

constexpr std::uint32_t kFacilitySecurity = 0x9;  // TRUST_E_BAD_DIGEST, TRUST_E_NO_SIGNER_CERT, CRYPT_E_...
constexpr std::uint32_t kFacilityCert = 0xB;      // TRUST_E_NOSIGNATURE, CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING...

bool is_trust_failure(std::uint32_t hresult) {
  // The facility is the 13 bits above the low 16: 0x80096010 gives 0x9 and 0x800B0100 gives 0xB,
  // both trust failures once the top bit marks the code as failed.
  const std::uint32_t facility = (hresult >> 16) & 0x1FFF;
  return (hresult & 0x80000000u) != 0 && (facility == kFacilitySecurity || facility == kFacilityCert);
}

bool is_not_there(std::uint32_t hresult) {
  switch (hresult) {
    case 0x80070002:  // the file (the loader, or the runtime the query looked for)
    case 0x80070003:  // its folder
    case 0x8007007E:  // a module the loader needs
      return true;
    default:
      return false;
  }
}

}  // namespace

WebViewUnavailable web_view_unavailable(std::uint32_t hresult, std::string_view loader_file) {
  const std::string code = " (" + text::hex32(hresult) + ")";
  if (is_trust_failure(hresult))
    return {WebViewUnavailableKind::LoaderSignature,
            "WebView2 加载器 (" + std::string(loader_file) + ") 的微软签名校验未通过" + code};
  // Both kinds share this text, so only the kind and the code tell a missing runtime from one that
  // failed otherwise.
  return {is_not_there(hresult) ? WebViewUnavailableKind::NotInstalled : WebViewUnavailableKind::Other,
          "未找到可用的 WebView2 运行时" + code};
}

WebViewUnavailableAdvice web_view_unavailable_advice(WebViewUnavailableKind kind) {
  switch (kind) {
    case WebViewUnavailableKind::LoaderSignature:
      return {"Kova 文件夹中的这个文件已损坏或被改动过，安装 WebView2 运行时也无法修复；请重新安装 Kova。", false};
    case WebViewUnavailableKind::NotInstalled:
      return {"安装 WebView2 运行时后重新启动 Kova，即可使用原生主窗口。", true};
    case WebViewUnavailableKind::Other:
      // Empty advice without an offer: the runtime may already be there, so installing it is not
      // suggested.
      break;
  }
  return {};
}

}  // namespace kova::platform::shell
