#include "platform/win32/trust/win32_trust.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <functional>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

// One WinVerifyTrust check of a file (no UI, no revocation check); `inspect`, when
// given, reads the verified signature's state before it is released.
LONG verify_trust(const std::wstring& file, const std::function<void(HANDLE state)>& inspect) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = inspect ? WTD_STATEACTION_VERIFY : WTD_STATEACTION_IGNORE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (!inspect) return verdict;
  if (verdict == 0) inspect(data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return verdict;
}

// The chain's root is one of Microsoft's: the product roots or the 2011 root its
// code-signing certificates chain to.
bool chain_ends_in_microsoft_root(PCCERT_CHAIN_CONTEXT chain) {
  if (!chain) return false;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &policy, &status) &&
         status.dwError == 0;
}

}  // namespace

std::int32_t Win32Trust::verify_file(const std::string& path) {
  return static_cast<std::int32_t>(verify_trust(file_api_path(path), {}));
}

std::uint32_t verify_file_signed_by(const std::wstring& path, std::wstring_view signer) {
  bool named = false, microsoft_root = false;
  const LONG verdict = verify_trust(path, [&](HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* first = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!first || first->csCertChain == 0 || !first->pasCertChain || !first->pasCertChain[0].pCert) return;
    wchar_t name[256] = {};
    CertGetNameStringW(first->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    named = std::wstring_view(name) == signer;
    microsoft_root = chain_ends_in_microsoft_root(first->pChainContext);
  });
  if (verdict != 0) return static_cast<std::uint32_t>(verdict);
  if (!named) return static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE);
  // A certificate anyone can make may carry the publisher's name; its chain cannot end
  // in Microsoft's roots.
  return microsoft_root ? 0 : static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT);
}

}  // namespace kova::platform::win32
