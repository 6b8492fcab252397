#include "account/account_request.h"

#include "account/request_argument.h"

namespace kova::account {

Result<AccountRequest> deserialize_account_request(const json::Value& arguments) {
  return read_request_argument<AccountRequest>(arguments);
}

}  // namespace kova::account
