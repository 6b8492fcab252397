#include "msi/msi_request.h"

#include "msi/msi_inventory.h"

namespace kova::msi {
namespace {

enum class MsiAction { scan, pending, configure, revert };

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Result<MsiDeviceReply> handle_msi_device_request(MsiContext& context,
                                                 const MsiDeviceRequest& request) {
  return std::visit(Overloaded{
                        [&](const MsiConfigureRequest&) -> Result<MsiDeviceReply> {
                          return fail(kConfigurePaused);
                        },
                        [&](const MsiRevertRequest& revert) -> Result<MsiDeviceReply> {
                          auto transaction = revert_msi_transaction(context, revert.transaction_id);
                          if (!transaction) return fail(std::move(transaction.error()));
                          return MsiTransactionReply{std::move(*transaction)};
                        },
                        // "scan" and "pending" are one listing.
                        [&](const auto&) -> Result<MsiDeviceReply> {
                          auto devices = scan_msi_devices(context.platform);
                          if (!devices) return fail(std::move(devices.error()));
                          auto transactions = list_msi_transactions(context, *devices);
                          if (!transactions) return fail(std::move(transactions.error()));
                          return MsiScanReply{std::move(*devices), std::move(*transactions)};
                        },
                    },
                    request);
}

}  // namespace kova::msi

namespace kova::json {

template <>
struct Enum<msi::MsiAction> {
  static constexpr std::pair<std::string_view, msi::MsiAction> variants[] = {
      {"scan", msi::MsiAction::scan},
      {"pending", msi::MsiAction::pending},
      {"configure", msi::MsiAction::configure},
      {"revert", msi::MsiAction::revert}};
};

namespace {

// The variant's own keys, read from the same object as its "action".
template <class T>
Decoded<msi::MsiDeviceRequest> decode_variant(const Value& v) {
  auto body = decode_as<T>(v);
  if (!body) return std::unexpected(std::move(body.error()));
  return msi::MsiDeviceRequest(std::move(*body));
}

}  // namespace

Decoded<msi::MsiDeviceRequest> Codec<msi::MsiDeviceRequest>::decode(const Value& v) {
  if (!v.is_object())
    return std::unexpected(invalid_type(v, "internally tagged enum MsiDeviceRequest"));
  const Value* tag = v.find("action");
  if (!tag) return std::unexpected(DecodeError{"missing field `action`", point_after(v)});
  auto action = decode_as<msi::MsiAction>(*tag);
  if (!action) return std::unexpected(std::move(action.error()));
  switch (*action) {
    case msi::MsiAction::scan:
      return msi::MsiScanRequest{};
    case msi::MsiAction::pending:
      return msi::MsiPendingRequest{};
    case msi::MsiAction::configure:
      return decode_variant<msi::MsiConfigureRequest>(v);
    case msi::MsiAction::revert:
      return decode_variant<msi::MsiRevertRequest>(v);
  }
  return std::unexpected(custom_error(v, "unknown action"));
}

Value Codec<msi::MsiDeviceReply>::encode(const msi::MsiDeviceReply& reply) {
  return std::visit(msi::Overloaded{
                        [](const msi::MsiScanReply& r) {
                          return Value::object({{"kind", "scan"},
                                                {"devices", json::encode(r.devices)},
                                                {"transactions", json::encode(r.transactions)}});
                        },
                        [](const msi::MsiTransactionReply& r) {
                          return Value::object({{"kind", "transaction"},
                                                {"transaction", json::encode(r.transaction)}});
                        },
                    },
                    reply);
}

}  // namespace kova::json
