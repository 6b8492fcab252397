#include "support/outside_services/service_server.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "support/outside_services/auth_api.h"
#include "support/outside_services/community_api.h"
#include "support/outside_services/service_state.h"
#include "support/outside_services/update_site.h"

namespace kova::outside {
namespace {

using json::Value;

struct Credentials {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials(Credentials&& other) noexcept
      : certificate(std::exchange(other.certificate, nullptr)), key(std::exchange(other.key, nullptr)) {}
  ~Credentials() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

Credentials load(const KeyPair& pair) {
  Credentials out;
  BIO* cert = BIO_new_mem_buf(pair.certificate_pem.data(), static_cast<int>(pair.certificate_pem.size()));
  out.certificate = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
  BIO_free(cert);
  BIO* key = BIO_new_mem_buf(pair.key_pem.data(), static_cast<int>(pair.key_pem.size()));
  out.key = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  BIO_free(key);
  return out;
}

struct TlsChoices {
  std::string folder;
  Credentials valid, wrong_name, untrusted;
};

// Swaps in the certificate the host's TLS choice names.
int on_server_name(SSL* ssl, int*, void* arg) {
  auto* choices = static_cast<TlsChoices*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (!name) return SSL_TLSEXT_ERR_OK;
  std::string choice = "valid";
  static_cast<void>(with_service_state(choices->folder, [&](ServiceState& s) {
    if (const Value* c = s.tls.find(name); c && c->as_string()) choice = *c->as_string();
  }));
  const Credentials& use = choice == "wrong_name" ? choices->wrong_name
                           : choice == "untrusted" ? choices->untrusted
                                                   : choices->valid;
  SSL_use_certificate(ssl, use.certificate);
  SSL_use_PrivateKey(ssl, use.key);
  return SSL_TLSEXT_ERR_OK;
}

std::string host_of(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host.resize(colon);
  return host;
}

bool matches(const Value& fault, const httplib::Request& req) {
  const Value* method = fault.find("method");
  if (method && method->as_string() && *method->as_string() != req.method) return false;
  const std::string& path = *fault.find("path")->as_string();
  if (path.ends_with('*')) return req.path.starts_with(std::string_view(path).substr(0, path.size() - 1));
  return req.path == path;
}

// Logs the request and takes the answer of the first fault that matches it.
std::optional<Value> record_and_match(const std::string& folder, const httplib::Request& req) {
  Value headers = Value::object();
  for (const auto& [name, value] : req.headers)
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
      headers.push(name, Value(value));
  const auto question = req.target.find('?');
  Value entry = Value::object();
  entry.push("host", Value(host_of(req)));
  entry.push("method", Value(req.method));
  entry.push("path", Value(req.path));
  entry.push("query", Value(question == std::string::npos ? std::string() : req.target.substr(question + 1)));
  entry.push("headers", std::move(headers));
  entry.push("body", Value(req.body));
  std::optional<Value> answer;
  static_cast<void>(with_service_state(folder, [&](ServiceState& s) {
    s.log.push_back(entry);
    json::Array kept;
    for (const Value& fault : *s.faults.as_array()) {
      if (answer || !matches(fault, req)) {
        kept.push_back(fault);
        continue;
      }
      answer = *fault.find("answer");
      const Value* times = fault.find("times");
      if (!times || !times->as_u64()) {
        kept.push_back(fault);
        continue;
      }
      if (*times->as_u64() > 1) {
        Value fewer = Value::object();
        for (const json::Member& m : *fault.as_object())
          fewer.push(m.key, m.key == "times" ? Value(*times->as_u64() - 1) : m.value);
        kept.push_back(std::move(fewer));
      }
    }
    s.faults = Value(std::move(kept));
  }));
  return answer;
}

std::uint64_t number(const Value& answer, std::string_view key, std::uint64_t fallback) {
  const Value* v = answer.find(key);
  return v && v->as_u64() ? *v->as_u64() : fallback;
}

// Waits `ms`, or less when the server is stopping.
void hold(std::uint64_t ms, const std::atomic<bool>& stopping) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Waits for the release of the answer's "held_until", or less when the server is stopping;
// a test that never releases still ends within a minute.
void hold_until_released(const Value& answer, const std::string& folder, const std::atomic<bool>& stopping) {
  const Value* name = answer.find("held_until");
  if (!name || !name->as_string()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stopping && !is_released(folder, *name->as_string()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void answer_request(const httplib::Request& req, httplib::Response& res, const std::string& folder,
                    const std::atomic<bool>& stopping) {
  const std::optional<Value> fault = record_and_match(folder, req);
  const Value answer = fault.value_or(Value::object());
  hold(number(answer, "delay_ms", 0), stopping);
  hold_until_released(answer, folder, stopping);
  int status = 404;
  std::string body = R"({"error":"未找到"})";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> page_headers;
  if (auto page = req.method == "GET" ? update_site_page(folder, host_of(req), req.path) : std::nullopt) {
    status = page->status;
    body = std::move(page->body);
    content_type = std::move(page->content_type);
    page_headers = std::move(page->headers);
  }
  // The auth API answers unless an armed fault gives the status itself.
  if (!answer.find("status") && !answer.find("redirect"))
    if (auto auth = answer_auth(folder, req.method, req.path, req.get_header_value("Authorization"), req.body)) {
      status = auth->status;
      body = std::move(auth->body);
    }
  if (!answer.find("status") && !answer.find("redirect"))
    if (auto community = answer_community(folder, req.method, req.path, req.get_param_value("q"),
                                          req.get_param_value("sort"), req.get_header_value("Authorization"), req.body)) {
      status = community->status;
      body = std::move(community->body);
    }
  if (const Value* redirect = answer.find("redirect"); redirect && redirect->as_string()) {
    status = 302;
    body.clear();
    res.set_header("Location", *redirect->as_string());
  }
  if (const Value* given = answer.find("body")) body = given->as_string() ? *given->as_string() : json::write_compact(*given);
  status = static_cast<int>(number(answer, "status", static_cast<std::uint64_t>(status)));
  if (const std::uint64_t pad_to = number(answer, "pad_to", 0); body.size() < pad_to) body.append(pad_to - body.size(), ' ');
  // A page's own header goes when the answer drops it or gives it anew.
  const Value* headers = answer.find("headers");
  const Value* dropped = answer.find("drop_headers");
  for (const auto& [name, value] : page_headers) {
    const bool replaced = headers && headers->as_object() && headers->find(name);
    bool drop = false;
    if (dropped && dropped->as_array())
      for (const Value& d : *dropped->as_array()) drop |= d.as_string() && *d.as_string() == name;
    if (!replaced && !drop) res.set_header(name, value);
  }
  if (headers && headers->as_object())
    for (const json::Member& m : *headers->as_object())
      if (m.value.as_string()) res.set_header(m.key, *m.value.as_string());
  if (const Value* flip = answer.find("flip_byte"); flip && flip->as_u64() && *flip->as_u64() < body.size())
    body[static_cast<std::size_t>(*flip->as_u64())] ^= 1;
  res.status = status;

  const bool drop = answer.find("drop") && answer.find("drop")->as_bool() == true;
  const std::uint64_t piece = number(answer, "piece_bytes", 0);
  const std::uint64_t pause = number(answer, "pause_ms", 0);
  const std::uint64_t truncate = number(answer, "truncate_after", drop ? 0 : body.size());
  const std::uint64_t declared = number(answer, "content_length", body.size());
  if (!drop && piece == 0 && pause == 0 && truncate >= body.size() && declared == body.size()) {
    res.set_content(body, content_type);
    return;
  }
  // Written piece by piece: a pause between pieces, the connection closed after
  // `truncate` bytes or once the body ends before its declared length.
  const std::size_t sent_limit = static_cast<std::size_t>(std::min<std::uint64_t>(truncate, body.size()));
  res.set_content_provider(
      static_cast<std::size_t>(declared), content_type,
      [body, sent_limit, piece, pause, &stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= sent_limit || stopping) return false;
        if (offset > 0 && pause > 0) hold(pause, stopping);
        std::size_t n = std::min(length, sent_limit - offset);
        if (piece > 0) n = std::min<std::size_t>(n, piece);
        return sink.write(body.data() + offset, n);
      });
}

}  // namespace

Result<void> serve(const ServerSetup& setup) {
  TlsChoices choices{setup.folder, load(setup.certificates.valid), load(setup.certificates.wrong_name),
                     load(setup.certificates.untrusted)};
  if (!choices.valid.certificate || !choices.valid.key || !choices.wrong_name.certificate ||
      !choices.untrusted.certificate)
    return fail("the services' certificates do not read");
  httplib::SSLServer server([&](SSL_CTX& ctx) {
    SSL_CTX_use_certificate(&ctx, choices.valid.certificate);
    SSL_CTX_use_PrivateKey(&ctx, choices.valid.key);
    SSL_CTX_set_tlsext_servername_callback(&ctx, on_server_name);
    SSL_CTX_set_tlsext_servername_arg(&ctx, &choices);
    return true;
  });
  if (!server.is_valid()) return fail("the TLS server cannot start");
  std::atomic<bool> stopping = false;
  const auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    answer_request(req, res, setup.folder, stopping);
  };
  server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler).Patch(".*", handler);
  server.Options(".*", handler);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("cannot listen on 127.0.0.1");
  std::atomic<bool> done = false;
  std::optional<Result<void>> ready;
  std::thread watcher([&] {
    // The server's stop does nothing before its accept loop has begun, so the port is
    // made known only once the loop runs: a stop that follows at once still ends it.
    while (!done && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) {
      ready = setup.on_listening(port);
      while (*ready && !done && !setup.should_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopping = true;
    server.stop();
  });
  server.listen_after_bind();
  done = true;
  watcher.join();
  if (!ready) return fail("the server ended before it accepted");
  return *ready;
}

}  // namespace kova::outside
