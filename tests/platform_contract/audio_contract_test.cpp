// Core Audio on every backend: COM entry per thread, the true version, the endpoints
// of the device enumerator, and shared-mode streams on the default render endpoint.
// Every answer is the HRESULT the Windows method gives.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "platform_contract/clock_ticker.h"
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// The severity bit is clear, so this code counts as a success: hr_succeeded alone cannot tell it
// from kOk, and the loopback case has to compare the exact value.
constexpr HResult kBufferEmpty = 0x08890001;  // AUDCLNT_S_BUFFER_EMPTY
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
// Five 32-bit fields take 20 bytes and the 128 wide characters of the service pack text take 256,
// which makes 276. The extended structure adds three 16-bit and two 8-bit fields, 8 bytes more,
// for 284.
constexpr std::uint32_t kOsVersionInfoSize = 276;
constexpr std::uint32_t kOsVersionInfoExSize = 284;
constexpr std::uint32_t kVerPlatformWin32Nt = 2;
// In units of 100 ns: 200'000 of them are 20 ms.
constexpr std::int64_t kBufferHns = 200'000;

// The buffer fits exactly: two characters of prefix, eight digits and the terminating zero make
// 11. kBufferEmpty, for one, becomes "0x08890001", leading zero kept.
std::string hresult_hex(HResult code) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}
// Comparing the text instead of the numbers makes a failed check print both codes in hex. The
// macros take the expected code first and hand it on second.
#define EXPECT_HR(expected, actual) EXPECT_EQ(hresult_hex(actual), hresult_hex(expected))
// A failure returns from the enclosing function without a value, so this form fits only functions
// returning void. Helpers that return something use EXPECT_HR and leave it to their caller to
// stop.
#define ASSERT_HR(expected, actual) ASSERT_EQ(hresult_hex(actual), hresult_hex(expected))

// The calling thread inside COM's multithreaded apartment for the length of a scope.
class ComEntry {
 public:
  explicit ComEntry(CoreAudio& audio)
      : audio_(audio), answer_(audio.co_initialize_multithreaded()) {}
  // COM wants one leave for each successful entry. S_FALSE, the answer to a repeated entry on the
  // same thread, is a success too, so a nested ComEntry also leaves once and the outer one stays
  // in force. A failed entry must not be balanced. The object has to end on the thread that made
  // it.
  ~ComEntry() {
    if (hr_succeeded(answer_)) audio_.co_uninitialize();
  }
  // A copy would leave COM a second time for a single entry.
  ComEntry(const ComEntry&) = delete;
  ComEntry& operator=(const ComEntry&) = delete;
  HResult answer() const { return answer_; }

 private:
  CoreAudio& audio_;
  HResult answer_;
};

struct EndpointListing {
  HResult answer = hr::kFail;
  std::vector<std::string> ids;
};

// Lists the ids of one flow in the states of the mask, and checks the collection's bounds on the
// way. A failed enumeration returns with no ids, so callers check `answer` before they read an
// empty list as "no endpoints".
EndpointListing list_endpoints(MMDeviceEnumerator& enumerator, DataFlow flow,
                               std::uint32_t state_mask) {
  EndpointListing listing;
  std::unique_ptr<MMDeviceCollection> devices;
  listing.answer = enumerator.enum_audio_endpoints(flow, state_mask, devices);
  if (!hr_succeeded(listing.answer) || !devices) return listing;
  std::uint32_t count = 0;
  EXPECT_HR(hr::kOk, devices->get_count(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<MMDevice> device;
    EXPECT_HR(hr::kOk, devices->item(i, device));
    std::string id;
    if (device) {
      EXPECT_HR(hr::kOk, device->get_id(id));
    }
    // Pushed even when the item gave no device, so there is one id per index; the missing one
    // shows up as an empty string.
    listing.ids.push_back(id);
  }
  // Valid indexes run from 0 to count - 1, so `count` is the first one refused. With an empty
  // collection that is index 0.
  std::unique_ptr<MMDevice> past_the_end;
  EXPECT_HR(hr::kInvalidArg, devices->item(count, past_the_end));
  EXPECT_FALSE(past_the_end);
  return listing;
}

// Every case leaves COM as it found it: the process holds no apartment between cases.
class CoreAudioContract : public ContractTest {
 protected:
  CoreAudio& audio() { return platform().audio; }
};

TEST_F(CoreAudioContract, EachThreadEntersComOnItsOwnAndAnEnumeratorOutlivesTheEntry) {
  std::unique_ptr<MMDeviceEnumerator> enumerator;
  // This holds only while the test thread is in no apartment, so it has to come before the first
  // ComEntry.
  EXPECT_HR(hr::kNotInitialized, audio().create_device_enumerator(enumerator));
  EXPECT_FALSE(enumerator);
  {
    ComEntry entry(audio());
    ASSERT_HR(hr::kOk, entry.answer());
    {
      ComEntry again(audio());
      // The second entry on one thread succeeds with kFalse. Its destructor undoes just that
      // entry, and the enumerator made further down shows that the outer one still holds.
      EXPECT_HR(hr::kFalse, again.answer());
    }
    // Starts as a failure, so a thread that never ran its body cannot pass. The new thread must
    // get kOk and not kFalse, which shows that the entry of the test thread does not count for it.
    // It is read only after the join.
    HResult other_thread = hr::kFail;
    auto thread = platform().threads.spawn("contract-com", 0, [&] {
      ComEntry own(audio());
      other_thread = own.answer();
    });
    ASSERT_TRUE(thread);
    (*thread)->join();
    EXPECT_HR(hr::kOk, other_thread);
    ASSERT_HR(hr::kOk, audio().create_device_enumerator(enumerator));
    ASSERT_TRUE(enumerator);
  }
  // The thread left COM; what it made still answers and is released safely.
  std::unique_ptr<MMDeviceCollection> devices;
  EXPECT_HR(hr::kOk,
            enumerator->enum_audio_endpoints(DataFlow::render, device_state::kAll, devices));
  EXPECT_TRUE(devices);
}

TEST_F(CoreAudioContract, TheTrueVersionIsReadInEitherStructure) {
  OsVersion version;
  ASSERT_EQ(audio().rtl_get_version(kOsVersionInfoSize, version), 0u);
  EXPECT_GT(version.build, 0u);
  EXPECT_EQ(version.platform_id, kVerPlatformWin32Nt);
  // The compatibility layer tells a program without a manifest 6.2; this call tells
  // the truth.
  if (proves("windows_10_version")) {
    EXPECT_GE(version.major, 10u);
  }
  OsVersion extended;
  ASSERT_EQ(audio().rtl_get_version(kOsVersionInfoExSize, extended), 0u);
  EXPECT_EQ(extended.major, version.major);
  EXPECT_EQ(extended.minor, version.minor);
  EXPECT_EQ(extended.build, version.build);
  if (proves("rtl_version_size_check")) {
    // Four distinct marks make a write visible: after the refused size of 100 bytes, `build` must
    // still hold its 3.
    OsVersion untouched{1, 2, 3, 4};
    EXPECT_EQ(audio().rtl_get_version(100, untouched), kStatusInvalidParameter);
    EXPECT_EQ(untouched.build, 3u);
  }
}

TEST_F(CoreAudioContract, EndpointsOfEachFlowAreListedWithTheirStateAndFlow) {
  ComEntry entry(audio());
  std::unique_ptr<MMDeviceEnumerator> enumerator;
  ASSERT_HR(hr::kOk, audio().create_device_enumerator(enumerator));
  // Shared by both flows, so an id that turns up under render and again under capture counts as a
  // duplicate too.
  std::set<std::string> seen;
  for (const DataFlow flow : {DataFlow::render, DataFlow::capture}) {
    SCOPED_TRACE(flow == DataFlow::render ? "render" : "capture");
    const EndpointListing all = list_endpoints(*enumerator, flow, device_state::kAll);
    ASSERT_HR(hr::kOk, all.answer);
    for (const std::string& id : all.ids) {
      EXPECT_FALSE(id.empty());
      EXPECT_TRUE(seen.insert(id).second) << id << " listed twice";
      std::unique_ptr<MMDevice> device;
      ASSERT_HR(hr::kOk, enumerator->get_device(id, device));
      // Seeded with the opposite flow, so a call that answers kOk without writing its result fails
      // the comparison below.
      DataFlow read_flow = flow == DataFlow::render ? DataFlow::capture : DataFlow::render;
      EXPECT_HR(hr::kOk, device->get_data_flow(read_flow));
      EXPECT_EQ(read_flow, flow) << id;
      std::uint32_t state = 0;
      EXPECT_HR(hr::kOk, device->get_state(state));
      // Compared by equality and not by mask: an endpoint is in exactly one state, and a
      // combination of state bits would fail.
      EXPECT_TRUE(state == device_state::kActive || state == device_state::kDisabled ||
                  state == device_state::kNotPresent || state == device_state::kUnplugged)
          << id << " state " << state;
    }
    // The active list must be a subset of the full one. The two are taken one after the other, so
    // the check presumes that no endpoint appears or changes state in between.
    const EndpointListing active = list_endpoints(*enumerator, flow, device_state::kActive);
    ASSERT_HR(hr::kOk, active.answer);
    for (const std::string& id : active.ids) {
      EXPECT_TRUE(std::ranges::find(all.ids, id) != all.ids.end()) << id;
      std::unique_ptr<MMDevice> device;
      ASSERT_HR(hr::kOk, enumerator->get_device(id, device));
      std::uint32_t state = 0;
      EXPECT_HR(hr::kOk, device->get_state(state));
      EXPECT_EQ(state, device_state::kActive) << id;
      std::string name;
      EXPECT_HR(hr::kOk, device->get_friendly_name(name));
      EXPECT_FALSE(name.empty()) << id;
    }
  }
}

TEST_F(CoreAudioContract, TheDefaultRenderEndpointIsAnActiveOneOrNotFound) {
  ComEntry entry(audio());
  std::unique_ptr<MMDeviceEnumerator> enumerator;
  ASSERT_HR(hr::kOk, audio().create_device_enumerator(enumerator));
  const EndpointListing active =
      list_endpoints(*enumerator, DataFlow::render, device_state::kActive);
  ASSERT_HR(hr::kOk, active.answer);
  for (const DeviceRole role : {DeviceRole::console, DeviceRole::multimedia}) {
    std::unique_ptr<MMDevice> device;
    const HResult answer = enumerator->get_default_audio_endpoint(DataFlow::render, role, device);
    // With no active render endpoint the only right answer is kNotFound with the pointer left
    // null. Otherwise the default must be one of the ids just listed, for both roles.
    if (active.ids.empty()) {
      EXPECT_HR(hr::kNotFound, answer);
      EXPECT_FALSE(device);
      continue;
    }
    ASSERT_HR(hr::kOk, answer);
    std::string id;
    EXPECT_HR(hr::kOk, device->get_id(id));
    EXPECT_TRUE(std::ranges::find(active.ids, id) != active.ids.end()) << id;
  }
}

TEST_F(CoreAudioContract, AnUnknownEndpointIdIsNotFound) {
  if (!proves("unknown_endpoint_not_found"))
    GTEST_SKIP() << "this backend refuses an unknown id otherwise";
  ComEntry entry(audio());
  std::unique_ptr<MMDeviceEnumerator> enumerator;
  ASSERT_HR(hr::kOk, audio().create_device_enumerator(enumerator));
  std::unique_ptr<MMDevice> device;
  EXPECT_HR(hr::kNotFound, enumerator->get_device(
                               "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}", device));
  EXPECT_FALSE(device);
}

TEST_F(CoreAudioContract, AFailureReadsAsTheSystemsMessageAndTheCode) {
  const std::string invalid_arg = hresult_error_text(hr::kInvalidArg);
  ASSERT_TRUE(invalid_arg.ends_with(" (0x80070057)")) << invalid_arg;
  // The suffix " (0x80070057)" has 13 characters: a space, two brackets and ten for the code. The
  // assertion above guarantees they are there, so the subtraction cannot wrap below zero.
  const std::string message = invalid_arg.substr(0, invalid_arg.size() - 13);
  EXPECT_FALSE(message.empty());
  // The system's message ends in a line break; the text keeps none of it.
  EXPECT_FALSE(message.ends_with('\n') || message.ends_with('\r') || message.ends_with(' '))
      << message;
  // A code with the customer bit is nobody's system message.
  EXPECT_EQ(hresult_error_text(0xA0001234), "0xA0001234");
}

// Streams on the machine's default render endpoint.
class AudioStreamsContract : public ContractTest {
 protected:
  // COM is entered first, since the enumerator cannot be made without it. Stopping here by a
  // failed assertion or a skip keeps the test body from running, but TearDown still follows and
  // must cope with members that were never filled.
  void SetUp() override {
    ContractTest::SetUp();
    entry_.emplace(audio());
    ASSERT_HR(hr::kOk, entry_->answer());
    ASSERT_HR(hr::kOk, audio().create_device_enumerator(enumerator_));
    const HResult answer = enumerator_->get_default_audio_endpoint(
        DataFlow::render, DeviceRole::console, default_render_);
    if (answer == hr::kNotFound) {
      // A missing default endpoint is a skip only where the machine does not claim
      // "audio_endpoints"; where it does, the same answer is a failure.
      if (!proves("audio_endpoints")) GTEST_SKIP() << "this machine has no audio endpoint";
      FAIL() << "the machine has no default render endpoint";
    }
    ASSERT_HR(hr::kOk, answer);
    ASSERT_HR(hr::kOk, default_render_->get_id(default_id_));
  }
  // Clients are locals of the test bodies, so they are gone before their events are closed here.
  // The device and the enumerator are then released ahead of leaving COM. Left to the destructor,
  // the order would be the reverse, because entry_ is declared after them and would go first.
  void TearDown() override {
    for (const EventHandle event : events_) EXPECT_TRUE(platform().waits.close_handle(event));
    default_render_.reset();
    enumerator_.reset();
    entry_.reset();
  }

  CoreAudio& audio() { return platform().audio; }
  // A failure is recorded but does not stop the test: the result is then null, and callers assert
  // on it before use.
  std::unique_ptr<AudioClient> activate(MMDevice& device) {
    std::unique_ptr<AudioClient> client;
    EXPECT_HR(hr::kOk, device.activate_audio_client(client));
    return client;
  }
  WaveFormat mix_format(AudioClient& client) {
    WaveFormat format;
    EXPECT_HR(hr::kOk, client.get_mix_format(format));
    return format;
  }
  // A stream of the default render endpoint opened as the engine opens its own:
  // shared, in the mix format (left in `format`), with `flags`.
  std::unique_ptr<AudioClient> open_stream(std::uint32_t flags, WaveFormat& format) {
    auto client = activate(*default_render_);
    if (!client) return nullptr;
    format = mix_format(*client);
    // The fourth argument, the device period, is 0, as shared mode requires.
    const HResult answer = client->initialize(kShareModeShared, flags, kBufferHns, 0, format);
    EXPECT_HR(hr::kOk, answer);
    // The conditional expression needs the explicit move: a unique_ptr named in it would otherwise
    // be copied, which does not compile.
    return hr_succeeded(answer) ? std::move(client) : nullptr;
  }
  // The fixture keeps each handle and closes it in TearDown, so tests must not close it
  // themselves. On failure the result is 0, which set_event_handle refuses.
  EventHandle event() {
    auto created = platform().waits.create_event(false, false);
    EXPECT_TRUE(created);
    if (!created) return 0;
    events_.push_back(*created);
    return *created;
  }

  std::unique_ptr<MMDeviceEnumerator> enumerator_;
  std::unique_ptr<MMDevice> default_render_;
  std::string default_id_;

 private:
  std::optional<ComEntry> entry_;
  std::vector<EventHandle> events_;
};

TEST_F(AudioStreamsContract, TheMixFormatAndPeriodsAreReadBeforeTheStreamIsInitialised) {
  auto client = activate(*default_render_);
  ASSERT_TRUE(client);
  const WaveFormat format = mix_format(*client);
  EXPECT_GT(format.channels, 0);
  EXPECT_GT(format.samples_per_sec, 0u);
  // Two channels of 32 bits, for example, give a frame of 8 bytes, and at 48,000 frames a second
  // the next check expects 384,000 bytes.
  EXPECT_EQ(format.block_align, format.channels * format.bits_per_sample / 8);
  EXPECT_EQ(format.avg_bytes_per_sec, format.samples_per_sec * format.block_align);
  if (format.format_tag == kWaveFormatExtensible) {
    // The extensible part adds 22 bytes to the plain format: 2 for the valid bits, 4 for the
    // channel mask and 16 for the subformat GUID.
    EXPECT_GE(format.extra_size, 22);
    EXPECT_LE(format.valid_bits_per_sample, format.bits_per_sample);
    EXPECT_TRUE(format.sub_format == kSubtypeIeeeFloat || format.sub_format == kSubtypePcm);
  }
  std::int64_t default_hns = 0, minimum_hns = 0;
  EXPECT_HR(hr::kOk, client->get_device_period(default_hns, minimum_hns));
  EXPECT_GT(minimum_hns, 0);
  EXPECT_GE(default_hns, minimum_hns);

  // A mark that neither refused call may overwrite; both write to the same variable, so one check
  // afterwards covers them.
  std::uint32_t frames = 7;
  EXPECT_HR(hr::kNotInitializedAudio, client->get_buffer_size(frames));
  EXPECT_HR(hr::kNotInitializedAudio, client->get_current_padding(frames));
  EXPECT_EQ(frames, 7u);
  EXPECT_HR(hr::kNotInitializedAudio, client->start());
}

TEST_F(AudioStreamsContract, ASharedStreamTakesTheMixFormatOnceAndStartsOnlyWithItsEvent) {
  WaveFormat format;
  auto client = open_stream(kStreamFlagsEventCallback, format);
  ASSERT_TRUE(client);
  EXPECT_HR(hr::kAlreadyInitialized,
            client->initialize(kShareModeShared, kStreamFlagsEventCallback, kBufferHns, 0, format));
  std::uint32_t frames = 0;
  EXPECT_HR(hr::kOk, client->get_buffer_size(frames));
  // At least the duration asked for (the system may round it up).
  EXPECT_GE(std::uint64_t{frames} + 1,
            std::uint64_t{format.samples_per_sec} * kBufferHns / 10'000'000);

  // The order matters: start is refused until a real event is set, and the refused start and the
  // refused zero handle must leave the stream able to start afterwards.
  EXPECT_HR(hr::kEventHandleNotSet, client->start());
  EXPECT_HR(hr::kInvalidArg, client->set_event_handle(0));
  ASSERT_HR(hr::kOk, client->set_event_handle(event()));
  EXPECT_HR(hr::kOk, client->start());
  EXPECT_HR(hr::kNotStopped, client->start());
  EXPECT_HR(hr::kOk, client->stop());
  // Stopping a stopped stream is a success with nothing done, unlike starting a running one, which
  // is an error.
  EXPECT_HR(hr::kFalse, client->stop());

  // A stream without the event flag takes no event.
  auto polled = open_stream(0, format);
  ASSERT_TRUE(polled);
  EXPECT_HR(hr::kEventHandleNotExpected, polled->set_event_handle(event()));
}

TEST_F(AudioStreamsContract, ASharedStreamRefusesAFormatOtherThanTheMix) {
  if (!proves("shared_mode_format_check")) GTEST_SKIP() << "this backend converts any format";
  auto client = activate(*default_render_);
  ASSERT_TRUE(client);
  // The fields agree with each other (1 channel * 8 bits / 8 = 1 byte, at 8000 Hz 8000 bytes a
  // second), so the refusal is about the mismatch with the mix and not about a malformed format.
  WaveFormat narrow;
  narrow.format_tag = kWaveFormatPcm;
  narrow.channels = 1;
  narrow.samples_per_sec = 8000;
  narrow.bits_per_sample = 8;
  narrow.block_align = 1;
  narrow.avg_bytes_per_sec = 8000;
  narrow.extra_size = 0;
  EXPECT_HR(hr::kUnsupportedFormat,
            client->initialize(kShareModeShared, kStreamFlagsEventCallback, kBufferHns, 0, narrow));
  // The refused format left the client as it was: the mix format still opens it.
  EXPECT_HR(hr::kOk, client->initialize(kShareModeShared, kStreamFlagsEventCallback, kBufferHns, 0,
                                        mix_format(*client)));
}

TEST_F(AudioStreamsContract, RenderBuffersAreHandedOutInTurnAndFillThePadding) {
  WaveFormat format;
  auto client = open_stream(kStreamFlagsEventCallback, format);
  ASSERT_TRUE(client);
  std::uint32_t buffer_frames = 0;
  ASSERT_HR(hr::kOk, client->get_buffer_size(buffer_frames));
  // Guarantees that half the buffer is at least one frame; with zero frames the turn-taking below
  // would test nothing.
  ASSERT_GE(buffer_frames, 2u);
  std::unique_ptr<AudioCaptureClient> capture;
  EXPECT_HR(hr::kWrongEndpointType, client->get_capture_client(capture));
  EXPECT_FALSE(capture);
  std::unique_ptr<AudioRenderClient> render;
  ASSERT_HR(hr::kOk, client->get_render_client(render));
  ASSERT_TRUE(render);

  std::uint8_t* data = nullptr;
  // A refused request hands out nothing, so the release that follows has no buffer to give back
  // and is out of order.
  EXPECT_HR(hr::kBufferTooLarge, render->get_buffer(buffer_frames + 1, data));
  EXPECT_HR(hr::kOutOfOrder, render->release_buffer(1, 0));
  const std::uint32_t half = buffer_frames / 2;
  ASSERT_HR(hr::kOk, render->get_buffer(half, data));
  EXPECT_NE(data, nullptr);
  std::uint8_t* again = nullptr;
  EXPECT_HR(hr::kOutOfOrder, render->get_buffer(1, again));
  // The silent flag tells the system to treat the frames as silence, so nothing has to be written
  // to `data` first.
  ASSERT_HR(hr::kOk, render->release_buffer(half, kBufferFlagsSilent));
  std::uint32_t padding = 0;
  EXPECT_HR(hr::kOk, client->get_current_padding(padding));
  // Exact equality is possible because the stream has not started and nothing drains the buffer:
  // of 960 frames, 480 released are 480 waiting.
  EXPECT_EQ(padding, half);

  std::unique_ptr<AudioClock> clock;
  ASSERT_HR(hr::kOk, client->get_clock(clock));
  ASSERT_TRUE(clock);
  std::uint64_t frequency = 0;
  EXPECT_HR(hr::kOk, clock->get_frequency(frequency));
  EXPECT_GT(frequency, 0u);
  // Starts at 1, so the expected 0 has to come from the call. Any success code is accepted for the
  // position, not only kOk.
  std::uint64_t position = 1, qpc = 0;
  EXPECT_TRUE(hr_succeeded(clock->get_position(position, qpc)));
  EXPECT_EQ(position, 0u) << "nothing has played before the stream starts";
}

TEST_F(AudioStreamsContract, AStartedRenderStreamSignalsEachPeriodAndPlaysItsBuffer) {
  WaveFormat format;
  auto client = open_stream(kStreamFlagsEventCallback, format);
  ASSERT_TRUE(client);
  const EventHandle period = event();
  ASSERT_HR(hr::kOk, client->set_event_handle(period));
  std::uint32_t buffer_frames = 0;
  ASSERT_HR(hr::kOk, client->get_buffer_size(buffer_frames));
  std::unique_ptr<AudioRenderClient> render;
  ASSERT_HR(hr::kOk, client->get_render_client(render));
  std::unique_ptr<AudioClock> clock;
  ASSERT_HR(hr::kOk, client->get_clock(clock));

  // The whole buffer of silence (zeros), then the stream runs for a few periods.
  std::uint8_t* data = nullptr;
  // Asking for the whole buffer works only because it is still empty; frames already waiting would
  // reduce what can be had.
  ASSERT_HR(hr::kOk, render->get_buffer(buffer_frames, data));
  ASSERT_NE(data, nullptr);
  std::fill_n(data, std::size_t{buffer_frames} * format.block_align, std::uint8_t{0});
  ASSERT_HR(hr::kOk, render->release_buffer(buffer_frames, 0));
  ASSERT_HR(hr::kOk, client->start());
  {
    ClockTicker ticker(platform());
    // Three signals, each awaited for at most 2 seconds. Nothing refills the buffer meanwhile, so
    // its padding can only fall.
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(platform().waits.wait_for_single_object(period, 2000).result, kWaitObject0);
  }
  std::uint32_t padding = buffer_frames;
  EXPECT_HR(hr::kOk, client->get_current_padding(padding));
  EXPECT_LT(padding, buffer_frames) << "the device took frames from the buffer";
  std::uint64_t position = 0, qpc = 0;
  EXPECT_TRUE(hr_succeeded(clock->get_position(position, qpc)));
  EXPECT_GT(position, 0u) << "the device position moved on";
  EXPECT_HR(hr::kOk, client->stop());
}

TEST_F(AudioStreamsContract, ALoopbackStreamOnARenderEndpointStartsWithNoPacket) {
  if (!proves("loopback_streams")) GTEST_SKIP() << "this backend has no loopback streams";
  WaveFormat format;
  auto client = open_stream(kStreamFlagsLoopback | kStreamFlagsEventCallback, format);
  ASSERT_TRUE(client);
  ASSERT_HR(hr::kOk, client->set_event_handle(event()));
  std::unique_ptr<AudioCaptureClient> capture;
  ASSERT_HR(hr::kOk, client->get_capture_client(capture));
  ASSERT_TRUE(capture);
  // `next` and `packet.frames` start at nonzero marks, so both zeros must be written by the calls.
  // The stream is not started yet, hence no packet can be waiting.
  std::uint32_t next = 1;
  EXPECT_HR(hr::kOk, capture->get_next_packet_size(next));
  EXPECT_EQ(next, 0u);
  CapturePacketView packet;
  packet.frames = 9;
  EXPECT_HR(kBufferEmpty, capture->get_buffer(packet));
  EXPECT_EQ(packet.frames, 0u);
  // Releasing nothing after an empty packet is allowed.
  EXPECT_HR(hr::kOk, capture->release_buffer(0));
  EXPECT_HR(hr::kOk, client->start());
  EXPECT_HR(hr::kOk, client->stop());
}

TEST_F(AudioStreamsContract, ACaptureEndpointRefusesLoopback) {
  if (!proves("loopback_streams")) GTEST_SKIP() << "this backend has no loopback streams";
  const EndpointListing captures =
      list_endpoints(*enumerator_, DataFlow::capture, device_state::kActive);
  ASSERT_HR(hr::kOk, captures.answer);
  if (captures.ids.empty()) GTEST_SKIP() << "this machine has no active capture endpoint";
  std::unique_ptr<MMDevice> microphone;
  ASSERT_HR(hr::kOk, enumerator_->get_device(captures.ids.front(), microphone));
  auto client = activate(*microphone);
  ASSERT_TRUE(client);
  // The format is the capture endpoint's own mix, which leaves the loopback flag as the reason for
  // the refusal.
  EXPECT_HR(hr::kWrongEndpointType, client->initialize(kShareModeShared, kStreamFlagsLoopback,
                                                       kBufferHns, 0, mix_format(*client)));
}

// ActivateCompleted seen by the test thread, from whatever thread the system uses.
class CompletionSeen final : public ActivationCompletionHandler {
 public:
  HResult activate_completed() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    woken_.notify_all();
    return hr::kOk;
  }
  // The predicate covers a completion that came before the wait and ignores spurious wake-ups.
  // False means the limit passed. `done_` is never cleared, so one object serves one activation.
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, limit, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
};

class ProcessLoopbackContract : public ContractTest {};

// The process's own tree through the process-loopback device: the activation
// completes, answers its client, and the client takes a polled loopback stream in
// 48 kHz float32 stereo with Windows converting to it.
TEST_F(ProcessLoopbackContract, AnActivationOfTheOwnProcessTreeAnswersAPolledLoopbackClient) {
  ComEntry entry(platform().audio);
  ASSERT_TRUE(hr_succeeded(entry.answer()));
  auto seen = std::make_shared<CompletionSeen>();
  std::unique_ptr<AudioInterfaceActivation> operation;
  const auto params = process_loopback_activation_params(platform().processes.current_process_id());
  ASSERT_HR(hr::kOk, platform().audio.activate_audio_interface_async(kProcessLoopbackDevicePath, params, seen,
                                                                     operation));
  ASSERT_TRUE(operation);
  ASSERT_TRUE(seen->wait(std::chrono::seconds(5))) << "the activation completed";
  // Two answers are kept apart: the call's own, which must be kOk on each backend, and the
  // activation's, which is judged only where "process_loopback_device" is proved.
  HResult activated = hr::kFail;
  std::unique_ptr<AudioClient> client;
  ASSERT_HR(hr::kOk, operation->get_activate_result(activated, client));
  if (!proves("process_loopback_device")) return;
  ASSERT_HR(hr::kOk, activated);
  ASSERT_TRUE(client);
  constexpr std::uint32_t kFlags = kStreamFlagsLoopback | kStreamFlagsSrcDefaultQuality | kStreamFlagsAutoConvertPcm;
  // 0x00020000 for loopback, 0x08000000 for the default resampling quality and 0x80000000 for the
  // PCM conversion. The event flag is absent, so start below needs no event handle.
  static_assert(kFlags == 0x88020000);
  // 100'000 units of 100 ns ask for 10 ms. The format is named outright and not read from the
  // client as in the endpoint tests, with the conversion flags making up the difference.
  ASSERT_HR(hr::kOk, client->initialize(kShareModeShared, kFlags, 100'000, 0, float_stereo_format(48'000)));
  std::unique_ptr<AudioCaptureClient> capture;
  ASSERT_HR(hr::kOk, client->get_capture_client(capture));
  ASSERT_TRUE(capture);
  std::uint32_t next = 1;
  EXPECT_HR(hr::kOk, capture->get_next_packet_size(next));
  EXPECT_HR(hr::kOk, client->start());
  EXPECT_HR(hr::kOk, client->stop());
}

}  // namespace
}  // namespace kova::contract
