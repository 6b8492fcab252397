#pragma once
// The outside services' certificates, made once per machine root with libcrypto: a
// test CA (the root the machine trusts), a server certificate for every service host
// signed by it, one for a host of another name, and one signed by a second CA that
// nobody trusts. Kept as PEM files in the services' folder.
#include <string>
#include <vector>

#include "core/result.h"

namespace kova::outside {

struct KeyPair {
  std::string certificate_pem;
  std::string key_pem;
};

struct ServiceCertificates {
  std::string ca_pem;
  KeyPair valid;
  KeyPair wrong_name;
  KeyPair untrusted;
};

// Reads the certificates from `folder`, making them first when the folder has none.
Result<ServiceCertificates> load_or_make_certificates(const std::string& folder, const std::vector<std::string>& hosts);

}  // namespace kova::outside
