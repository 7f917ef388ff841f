// The web face in this process on free ports of 127.0.0.1, fed by a stand-in server: the streams carry
// each new picture once and the very sound blocks, the status and the alarm are answered on the window
// thread, and the limits hold. Clients run on their own threads while this thread runs the window loop.
#include "web/web_face.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "audio/CWAVE.h"
#include "codec_pictures.h"
#include "platform/capture/timestamp.h"
#include "web/guess_throttle.h"
#include "web/host_rule.h"
#include "web/sound_exchange.h"
#include "web_test_util.h"

namespace {

using web_test::Get;
using web_test::Post;

class StandInServer : public web::ServerHooks {
  public:
    web::ServerState State() override {
        answered_on = std::this_thread::get_id();
        web::ServerState s;
        s.address = "127.0.0.1";
        s.security_mode = security_mode;
        s.max_receivers = 10;
        s.receivers.push_back({1, "127.0.0.1", 3});
        return s;
    }
    bool SoundAlarm() override {
        answered_on = std::this_thread::get_id();
        ++alarms;
        return security_mode;
    }
    void WantSound() override { ++sound_wanted; }
    void Refused(std::int32_t address) override { refused.push_back(address); }
    void Note(const std::string& line) override { notes.push_back(line); }
    std::vector<web::EventRow> Events() override { return events; }
    bool DeleteRecording(const std::string& video, std::string* error) override {
        deleted.push_back(video);
        *error = "";
        return true;
    }

    bool security_mode = true;
    int alarms = 0;
    int sound_wanted = 0;
    std::vector<std::int32_t> refused;
    std::vector<std::string> notes;
    std::vector<web::EventRow> events;
    std::vector<std::string> deleted;
    std::thread::id answered_on;
};

class WebFaceTest : public ::testing::Test {
  protected:
    void TearDown() override {
        StopFeeding();
        face_.Stop();
    }

    void Start(web::Settings settings = {}) {
        settings.bind_address = "127.0.0.1";
        settings.port = 0;  // a port of the system's choosing, kept by the face's listening socket
        std::string error;
        ASSERT_TRUE(face_.Start(settings, &error)) << error;
        port_ = face_.Port();
        ASSERT_NE(port_, 0);
    }

    // Runs client on a thread of its own while this thread, the window thread, handles its messages.
    template <typename Client>
    auto WhileServing(Client client) {
        auto answer = std::async(std::launch::async, client);
        platform::RunUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
        return answer.get();
    }

    // Offers `base` with picture number n stamped into it, every 20 ms from another thread.
    void FeedPictures(const pictures::Picture& base) {
        feeding_ = true;
        feeder_ = std::thread([this, base] {
            pictures::Picture p = base;
            for (std::int64_t n = 1; feeding_; ++n) {
                platform::WriteTimeStamp(p.data(), n);
                face_.OfferPicture(p.data(), platform::MonotonicMicros());
                offered_ = n;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void StopFeeding() {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }

    StandInServer server_;
    web::WebFace face_{server_};
    std::uint16_t port_ = 0;
    std::thread feeder_;
    std::atomic<bool> feeding_{false};
    std::atomic<std::int64_t> offered_{0};
};

TEST_F(WebFaceTest, MjpegViewersGetEachNewPictureOnceUprightAndItIsEncodedOnceForAll) {
    Start();
    const pictures::Picture scene = pictures::Gradients();
    FeedPictures(scene);
    std::vector<std::future<web_test::HttpAnswer>> viewers;
    for (int i = 0; i < 3; ++i)
        viewers.push_back(
            std::async(std::launch::async, [this] { return Get(port_, "/stream.mjpg", "", 250000); }));
    std::vector<web_test::HttpAnswer> answers;
    for (auto& v : viewers) answers.push_back(WhileServing([&v] { return v.get(); }));
    StopFeeding();

    for (const auto& answer : answers) {
        ASSERT_EQ(answer.status, 200);
        EXPECT_NE(answer.head.find("Content-Type: multipart/x-mixed-replace; boundary=tessalyframe"),
                  std::string::npos);
        const std::vector<std::string> parts = web_test::MjpegParts(answer.body);
        ASSERT_GE(parts.size(), 5u);
        std::int64_t previous = 0;
        for (const std::string& part : parts) {
            const std::vector<std::uint8_t> picture = web_test::DecodeJpeg(part);
            ASSERT_FALSE(picture.empty());
            // Decoded bottom-up, the stamp strip is readable only when the JPEG is upright.
            const std::optional<std::int64_t> number = platform::ReadTimeStamp(picture.data());
            ASSERT_TRUE(number.has_value());
            EXPECT_GT(*number, previous);  // each picture at most once, never an older one
            previous = *number;
            pictures::Picture stamped = scene;
            platform::WriteTimeStamp(stamped.data(), *number);
            EXPECT_GE(web_test::Psnr(stamped, picture), 30.0);
        }
    }
    // Three viewers, one encode per picture at most.
    const auto status = WhileServing([this] { return Get(port_, "/status.json"); });
    const std::size_t at = status.body.find("\"jpeg_encodes\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(std::stoll(status.body.substr(at + 15)), offered_.load());
}

TEST_F(WebFaceTest, SnapshotsAnswerWithTheNewestPictureOnceThereIsOne) {
    Start();
    EXPECT_EQ(Get(port_, "/snapshot.jpg").status, 503);
    EXPECT_EQ(Get(port_, "/snapshot.bmp").status, 503);
    const pictures::Picture first = pictures::Gradients();
    const pictures::Picture second = pictures::Flat(40, 160, 220);
    face_.OfferPicture(first.data(), platform::MonotonicMicros());
    face_.OfferPicture(second.data(), platform::MonotonicMicros());
    const auto jpeg = Get(port_, "/snapshot.jpg");
    ASSERT_EQ(jpeg.status, 200);
    EXPECT_NE(jpeg.head.find("Content-Type: image/jpeg"), std::string::npos);
    EXPECT_GE(web_test::Psnr(second, web_test::DecodeJpeg(jpeg.body)), 30.0);
    EXPECT_LT(web_test::Psnr(first, web_test::DecodeJpeg(jpeg.body)), 20.0);
    const auto bmp = Get(port_, "/snapshot.bmp");
    ASSERT_EQ(bmp.status, 200);
    EXPECT_EQ(bmp.body.size(), 230455u);
    EXPECT_EQ(bmp.body.compare(0, 2, "BM"), 0);
}

TEST_F(WebFaceTest, SoundStreamIsAnEndlessWavOfTheVeryBlocksStartingWithTheLatestTwo) {
    Start();
    const CWAVE codec;
    auto block_of = [&](int k) {
        web::SoundExchange::Block block{};
        for (int i = 0; i < CWAVE::kBlockSamples; ++i) block[i] = static_cast<std::uint8_t>(k * 37 + i);
        return block;
    };
    for (int k = 1; k <= 3; ++k) face_.OfferSoundBlock(block_of(k));
    const std::size_t want = 4 * CWAVE::kBlockBytes + web::kWavHeaderBytes;
    auto listener = std::async(std::launch::async, [&] { return Get(port_, "/sound.wav", "", want); });
    const auto answer = WhileServing([&] {
        // Block 4 arrives once the listener has started from blocks 2 and 3.
        for (int waits = 0; face_.SoundListeners() == 0 && waits < 1000; ++waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        face_.OfferSoundBlock(block_of(4));
        face_.OfferSoundBlock(block_of(5));
        return listener.get();
    });
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: audio/wav"), std::string::npos);
    EXPECT_EQ(server_.sound_wanted, 1);
    ASSERT_GE(answer.body.size(), want);
    const auto header = web::EndlessWavHeader();
    EXPECT_EQ(answer.body.substr(0, 44), std::string(header.begin(), header.end()));
    EXPECT_EQ(answer.body.substr(4, 4), "\xff\xff\xff\xff");   // RIFF size at its maximum
    EXPECT_EQ(answer.body.substr(40, 4), "\xff\xff\xff\xff");  // data size at its maximum
    for (int k = 2; k <= 5; ++k) {
        std::int16_t samples[CWAVE::kBlockSamples];
        codec.WaveExpand(block_of(k), samples);
        const std::string expected(reinterpret_cast<const char*>(samples), sizeof samples);  // little-endian
        EXPECT_EQ(answer.body.substr(44 + (k - 2) * sizeof samples, sizeof samples), expected)
            << "block " << k;
    }
}

TEST(WebSoundExchange, ListenerThatFallsBehindJumpsToTheOldestKeptBlock) {
    web::SoundExchange sound;
    web::SoundExchange::Block block{};
    for (int k = 1; k <= 20; ++k) {
        block.fill(static_cast<std::uint8_t>(k));
        sound.Offer(block);
    }
    std::uint64_t number = 1;
    ASSERT_TRUE(sound.Take(&number, block, 0));
    EXPECT_EQ(number, 20u - web::SoundExchange::kRingBlocks + 1);
    EXPECT_EQ(block[0], number);
    number = 21;
    EXPECT_FALSE(sound.Take(&number, block, 10));  // nothing newer yet: a bounded wait, no block
}

TEST_F(WebFaceTest, StatusAndAlarmAreAnsweredOnTheWindowThreadAndForeignOriginsAreRefused) {
    Start();
    const auto status = WhileServing([this] { return Get(port_, "/status.json"); });
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(server_.answered_on, std::this_thread::get_id());
    EXPECT_NE(status.head.find("application/json"), std::string::npos);
    EXPECT_NE(status.body.find("\"security_mode\":true"), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"receivers\":[{\"slot\":1,\"address\":\"127.0.0.1\",\"ticks\":3}]"),
              std::string::npos);

    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    EXPECT_EQ(WhileServing([&] { return Post(port_, "/alarm"); }).body, "{\"played\":true}");  // a script
    EXPECT_EQ(WhileServing([&] { return Post(port_, "/alarm", own); }).body, "{\"played\":true}");
    EXPECT_EQ(server_.alarms, 2);
    EXPECT_EQ(
        WhileServing([&] { return Post(port_, "/alarm", "Origin: http://elsewhere.example\r\n"); }).status,
        403);
    EXPECT_EQ(WhileServing([&] { return Post(port_, "/alarm", "Origin: null\r\n"); }).status, 403);
    EXPECT_EQ(server_.alarms, 2);
    // Behind a TLS proxy the page's own button sends an https Origin for the same host and port.
    EXPECT_EQ(WhileServing([&] {
                  return Post(port_, "/alarm", "Origin: https://127.0.0.1:" + std::to_string(port_) + "\r\n");
              }).body,
              "{\"played\":true}");
    EXPECT_EQ(server_.alarms, 3);
    // DNS rebinding: a name that is not this server's is misdirected on every path, whatever Origin says.
    const std::string evil = "evil.example:" + std::to_string(port_);
    for (const char* path : {"/", "/status.json", "/stream.mjpg", "/snapshot.jpg", "/events.json", "/events",
                             "/recordings/20261208-103029.mp4"}) {
        const auto answer =
            web_test::SendRequest(port_, std::string("GET ") + path + " HTTP/1.1\r\nHost: " + evil +
                                             "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.status, 421) << path;
    }
    EXPECT_EQ(web_test::SendRequest(port_, "POST /alarm HTTP/1.1\r\nHost: " + evil + "\r\nOrigin: http://" +
                                               evil + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                  .status,
              421);
    EXPECT_EQ(web_test::SendRequest(port_, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").status, 400);
    EXPECT_EQ(server_.alarms, 3);
    server_.security_mode = false;
    EXPECT_EQ(WhileServing([&] { return Post(port_, "/alarm", own); }).body, "{\"played\":false}");
    EXPECT_EQ(Get(port_, "/alarm").status, 405);
    EXPECT_EQ(Post(port_, "/status.json").status, 405);
}

TEST(WebHostRule, AnswersItsAddressesAndNamesOnly) {
    const web::HostRule rule("Camera-Box", {"tessaly.example.org", "cam.lan"});
    for (const char* host : {"127.0.0.1:8080", "192.168.1.20", "[::1]:8080", "[fe80::1]", "localhost:80",
                             "camera-box", "CAMERA-BOX.local:8080", "tessaly.example.org.", "Cam.Lan:443"}) {
        EXPECT_TRUE(rule.Answers(host)) << host;
    }
    for (const char* host : {"evil.example:8080", "camera-box.evil.example", "localhost.evil", "1.2.3.4.5",
                             "256.1.1.1", "[::1", "[evil]", "", ":8080", "cam.lan.example"}) {
        EXPECT_FALSE(rule.Answers(host)) << host;
    }
    EXPECT_TRUE(web::SameOrigin(nullptr, "cam.lan"));
    EXPECT_TRUE(web::SameOrigin("HTTPS://Cam.Lan:8443", "cam.lan:8443"));
    EXPECT_FALSE(web::SameOrigin("https://cam.lan", "cam.lan:8443"));
    EXPECT_FALSE(web::SameOrigin("ftp://cam.lan", "cam.lan"));
}

TEST_F(WebFaceTest, WindowThreadThatDoesNotAnswerMakesABoundedBusyReply) {
    Start();
    // This thread (the window thread) does not run its loop: the request gives up instead of hanging.
    const auto status = Get(port_, "/status.json");
    EXPECT_EQ(status.status, 503);
    EXPECT_EQ(Post(port_, "/alarm").status, 503);
    // The loop runs again: the alarm whose asker was told 503 must not sound now.
    platform::RunUntil([] { return false; }, 300);
    EXPECT_EQ(server_.alarms, 0);
    EXPECT_TRUE(server_.answered_on == std::thread::id());
}

TEST_F(WebFaceTest, ViewersHeadersBodiesAndIdleConnectionsAreBounded) {
    web::Settings settings;
    settings.max_viewers = 2;
    settings.idle_timeout_s = 1;
    Start(settings);
    const pictures::Picture picture = pictures::Gradients();
    FeedPictures(picture);
    const std::string request = "GET /stream.mjpg HTTP/1.0\r\n\r\n";
    int first = csock_test::PeerConnect(port_);
    const int second = csock_test::PeerConnect(port_);
    for (int fd : {first, second}) {
        csock_test::WriteAll(fd, {request.begin(), request.end()});
        EXPECT_EQ(csock_test::ReadExactly(fd, 12).size(), 12u);  // "HTTP/1.1 200"
    }
    const auto refused = WhileServing([this] { return Get(port_, "/sound.wav"); });
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("(2)"), std::string::npos);
    platform::RunUntil([] { return false; }, 200);
    EXPECT_EQ(server_.sound_wanted, 0);  // a refused listener starts no sound capture
    // HEAD takes no place and sends no body, not even a chunked one's end.
    const auto head = web_test::SendRequest(port_, "HEAD /stream.mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    ::close(first);
    // Neither viewer reads: the one left is closed too once the kernel's small buffers are full and it has
    // taken nothing for the idle time, which frees its place.
    const std::int64_t closing_since = platform::MonotonicMicros();
    ASSERT_TRUE(platform::RunUntil([&] { return face_.PictureViewers() == 0; }, 10000));
    EXPECT_LT(platform::MonotonicMicros() - closing_since, 4'000'000);
    EXPECT_EQ(Get(port_, "/stream.mjpg", "", 1000).status, 200);
    ::close(second);

    // A body whose length reads two ways is refused.
    for (const char* framing : {"Content-Length: 0\r\nContent-Length: 5\r\n",
                                "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"}) {
        const auto answer = web_test::SendRequest(
            port_, std::string("POST /alarm HTTP/1.1\r\nHost: localhost\r\n") + framing + "\r\n0\r\n\r\n");
        EXPECT_EQ(answer.status, 400) << framing;
    }
    EXPECT_EQ(server_.alarms, 0);

    const auto huge = Get(port_, "/", "X-Filler: " + std::string(64 * 1024, 'a') + "\r\n");
    EXPECT_TRUE(huge.status == 0 || huge.status >= 400) << huge.status;
    const auto body = web_test::SendRequest(
        port_, "POST /alarm HTTP/1.0\r\nContent-Length: 10000\r\n\r\n" + std::string(10000, 'b'));
    EXPECT_EQ(body.status, 413);

    const int idle = csock_test::PeerConnect(port_);  // sends nothing at all
    char byte = 0;
    ssize_t got = -1;
    for (int tries = 0; tries < 5 && got < 0; ++tries) got = ::recv(idle, &byte, 1, 0);  // 2 s timeouts
    EXPECT_EQ(got, 0);  // closed by the server
    ::close(idle);
}

// Connects `count` peers from the addresses 127.0.x.y counting up from `first` (host order), `per_address`
// from each, sending `request`; peers that the server closed at once are left out.
std::vector<int> ConnectMany(std::uint16_t port, int count, std::uint32_t first, int per_address,
                             const std::string& request) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
        const int fd = csock_test::PeerConnect(port, 0, first + static_cast<std::uint32_t>(i / per_address));
        if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        peers.push_back(fd);
    }
    return peers;
}

TEST_F(WebFaceTest, SlowAndIdleConnectionsFromOtherAddressesDoNotLockOutAViewer) {
    web::Settings settings;
    settings.request_deadline_s = 2;
    Start(settings);
    FeedPictures(pictures::Gradients());
    // The ninth connection from one address is closed at once.
    const std::vector<int> eight = ConnectMany(port_, 8, 0x7F0000FE, 8, "");
    const int ninth = csock_test::PeerConnect(port_, 0, 0x7F0000FE);
    char byte = 0;
    EXPECT_EQ(::recv(ninth, &byte, 1, 0), 0);
    ::close(ninth);
    for (int fd : eight) ::close(fd);
    // 60 connections that trickle a header byte every 0.4 s, and 300 that send nothing, from 127.0.0.2 on.
    std::vector<int> trickling = ConnectMany(port_, 59, 0x7F000002, 8, "G");
    // One more trickles the body of a request whose headers came whole.
    trickling.push_back(
        ConnectMany(port_, 1, 0x7F0000F0, 1,
                    "POST /alarm HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4000\r\n\r\n")[0]);
    std::atomic<bool> trickle{true};
    std::thread trickler([&] {
        for (int round = 0; trickle && round < 100; ++round) {
            for (int fd : trickling) ::send(fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    const std::vector<int> idle = ConnectMany(port_, 300, 0x7F000100, 8, "");

    EXPECT_EQ(Get(port_, "/").status, 200);
    EXPECT_EQ(WhileServing([this] { return Get(port_, "/status.json"); }).status, 200);
    const auto stream = Get(port_, "/stream.mjpg", "", 20000);
    EXPECT_EQ(stream.status, 200);
    EXPECT_FALSE(web_test::MjpegParts(stream.body).empty());
    // However slowly the bytes come, a request that is not whole within the deadline ends its connection.
    EXPECT_EQ(::recv(trickling.front(), &byte, 1, 0), 0);
    EXPECT_EQ(::recv(trickling.back(), &byte, 1, 0), 0);
    trickle = false;
    trickler.join();
    for (int fd : trickling) ::close(fd);
    for (int fd : idle) ::close(fd);
}

TEST_F(WebFaceTest, SlowViewerGetsFewerPicturesButNeverOldOnes) {
    Start();
    FeedPictures(pictures::Gradients());  // 50 pictures a second, each with its number
    // A viewer that takes 2 KB every 0.1 s (20 KB/s) for 8 s, its receive buffer as the system sizes it.
    const int fd = csock_test::PeerConnect(port_);
    const std::string request = "GET /stream.mjpg HTTP/1.0\r\n\r\n";
    csock_test::WriteAll(fd, {request.begin(), request.end()});
    std::string body;
    std::size_t parts_seen = 0;
    std::int64_t worst_age_ms = 0;
    int pictures_late = 0;
    const std::int64_t start = platform::MonotonicMicros();
    for (int step = 0; step < 80; ++step) {
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        body.append(buf, static_cast<std::size_t>(n));
        const std::vector<std::string> parts = web_test::MjpegParts(body);
        for (; parts_seen < parts.size(); ++parts_seen) {
            const auto number = platform::ReadTimeStamp(web_test::DecodeJpeg(parts[parts_seen]).data());
            ASSERT_TRUE(number.has_value());
            const std::int64_t age_ms = (offered_.load() - *number) * 20;
            if (platform::MonotonicMicros() - start < 3'000'000) continue;  // the first pictures settle
            worst_age_ms = std::max(worst_age_ms, age_ms);
            ++pictures_late;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    EXPECT_GE(pictures_late, 3);
    EXPECT_LE(worst_age_ms, 1500);
}

TEST_F(WebFaceTest, PeersThatAreNotAllowedAreTurnedAwayAndReported) {
    web::Settings settings;
    settings.allows = [](std::int32_t address) {
        return address != static_cast<std::int32_t>(htonl(INADDR_LOOPBACK));
    };
    Start(settings);
    // Only this thread, the window thread, looks at what the hooks record.
    const auto refused = Get(port_, "/status.json");
    EXPECT_EQ(refused.status, 0);  // closed before a byte was read
    platform::RunUntil([&] { return !server_.refused.empty(); }, 10000);
    ASSERT_EQ(server_.refused.size(), 1u);
    EXPECT_EQ(server_.refused[0], static_cast<std::int32_t>(htonl(INADDR_LOOPBACK)));
}

TEST_F(WebFaceTest, BasicAuthenticationGuardsEveryEndpoint) {
    web::Settings settings;
    settings.credentials.user = "viewer";
    settings.credentials.password = "s3cret:with colon";
    Start(settings);
    for (const char* path : {"/", "/stream.mjpg", "/sound.wav", "/snapshot.bmp", "/status.json", "/events.json",
                             "/events", "/events/20261208-103029.jpg", "/recordings/20261208-103029.mp4"}) {
        const auto refused = Get(port_, path);
        EXPECT_EQ(refused.status, 401) << path;
        EXPECT_NE(refused.head.find("WWW-Authenticate: Basic realm=\"Tessaly\""), std::string::npos) << path;
    }
    EXPECT_EQ(Post(port_, "/alarm").status, 401);
    EXPECT_EQ(server_.alarms, 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    EXPECT_EQ(
        web_test::SendRequest(port_, "DELETE /recordings/20261208-103029.mp4 HTTP/1.0\r\n" + host + "\r\n").status,
        401);
    EXPECT_TRUE(server_.deleted.empty());
    // "viewer:wrong" and "viewer:s3cret:with colon" in base64.
    const std::string wrong = "Authorization: Basic dmlld2VyOndyb25n\r\n";
    const std::string good = "Authorization: Basic dmlld2VyOnMzY3JldDp3aXRoIGNvbG9u\r\n";
    EXPECT_EQ(Get(port_, "/", good).status, 200);
    EXPECT_EQ(WhileServing([&] { return Get(port_, "/status.json", good); }).status, 200);
    // Guessing: five wrong passwords, then this address waits (even with the right one), one log line.
    for (int i = 0; i < web::GuessThrottle::kFreeFailures; ++i) EXPECT_EQ(Get(port_, "/", wrong).status, 401);
    const auto throttled = Get(port_, "/", good);
    EXPECT_EQ(throttled.status, 429);
    EXPECT_NE(throttled.head.find("Retry-After: 1"), std::string::npos) << throttled.head;
    platform::RunUntil([] { return false; }, 1100);
    EXPECT_EQ(Get(port_, "/", good).status, 200);
    // At the start one warning about the plain HTTP, then the one line about this address's failures.
    ASSERT_EQ(server_.notes.size(), 2u);
    EXPECT_EQ(server_.notes[0].rfind("web: warning: the password goes over plain HTTP", 0), 0u);
    EXPECT_EQ(server_.notes[1], "web: 1 failed passwords from 127.0.0.1");
}

TEST(WebGuessThrottle, PauseDoublesFromOneSecondToFiveMinutesAndTheLogSpeaksOncePerMinute) {
    web::GuessThrottle throttle;
    constexpr std::int32_t kAddress = 7;
    std::int64_t now = 1'000'000;
    std::vector<std::string> lines;
    auto fail = [&] {
        std::string line = throttle.Failed(kAddress, "10.0.0.7", now);
        if (!line.empty()) lines.push_back(line);
    };
    for (int i = 0; i < web::GuessThrottle::kFreeFailures - 1; ++i) fail();
    EXPECT_EQ(throttle.WaitSeconds(kAddress, now), 0);
    std::vector<int> pauses;
    for (int i = 0; i < 12; ++i) {
        fail();
        pauses.push_back(throttle.WaitSeconds(kAddress, now));
        now += 20'000'000;
    }
    EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
    EXPECT_EQ(throttle.WaitSeconds(8, now), 0);  // another address is not held up
    // 16 failures over 220 s: a line at the first, then one per minute with the count since the last.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "web: 1 failed passwords from 10.0.0.7", "web: 7 failed passwords from 10.0.0.7",
                         "web: 3 failed passwords from 10.0.0.7", "web: 3 failed passwords from 10.0.0.7"}));
    throttle.Succeeded(kAddress);
    EXPECT_EQ(throttle.WaitSeconds(kAddress, now), 0);
}

TEST(WebPasswordFile, HoldsUserAndPasswordOnItsFirstLine) {
    const std::string path = testing::TempDir() + "web_password_test.txt";
    web::Credentials c;
    std::string error;
    std::ofstream(path, std::ios::binary) << "viewer:pa:ss word\r\nignored\n";
    ASSERT_TRUE(web::LoadPasswordFile(path, &c, &error)) << error;
    EXPECT_EQ(c.user, "viewer");
    EXPECT_EQ(c.password, "pa:ss word");
    for (const char* bad : {"no colon\n", ":nouser\n", "nopassword:\n", ""}) {
        std::ofstream(path, std::ios::binary) << bad;
        EXPECT_FALSE(web::LoadPasswordFile(path, &c, &error)) << bad;
        EXPECT_NE(error.find("USER:PASSWORD"), std::string::npos);
    }
    // Other users' reading is told; a file kept private is not.
    std::ofstream(path, std::ios::binary) << "viewer:pw\n";
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(web::LoadPasswordFile(path, &c, &error)) << error;
    EXPECT_FALSE(c.others_can_read);
    std::filesystem::permissions(path, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(web::LoadPasswordFile(path, &c, &error)) << error;
    EXPECT_TRUE(c.others_can_read);
    // A big file is refused before it is read; an endless one is read no further than a line can go.
    std::ofstream(path, std::ios::binary) << "viewer:pw\n" << std::string(1 << 20, 'x');
    EXPECT_FALSE(web::LoadPasswordFile(path, &c, &error));
    EXPECT_NE(error.find("too big"), std::string::npos);
    EXPECT_FALSE(web::LoadPasswordFile("/dev/zero", &c, &error));
    std::remove(path.c_str());
    EXPECT_FALSE(web::LoadPasswordFile(path, &c, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// Reads from a blocking peer until the server closes the connection; false when it stays open for 10 s.
bool ClosedByServer(int fd) {
    char buf[4096];
    for (int waits = 0; waits < 5;) {  // each recv waits at most 2 s
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) ++waits;
    }
    return false;
}

TEST_F(WebFaceTest, PageIsBuiltInAndStopEndsOpenStreams) {
    web::Settings settings;
    settings.idle_timeout_s = 60;  // only Stop may end the streams below
    Start(settings);
    const auto page = Get(port_, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("text/html"), std::string::npos);
    // No other site may frame the page (a click on a decoy must not reach the alarm button).
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; frame-ancestors 'self'"),
              std::string::npos);
    EXPECT_NE(page.head.find("X-Frame-Options: SAMEORIGIN"), std::string::npos);
    for (const auto& answer : {page, Get(port_, "/nothing-here")}) {
        EXPECT_NE(answer.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
        EXPECT_NE(answer.head.find("Referrer-Policy: no-referrer"), std::string::npos);
    }
    EXPECT_NE(page.body.find("app.js"), std::string::npos);
    EXPECT_EQ(Get(port_, "/app.js").status, 200);
    EXPECT_EQ(Get(port_, "/nothing-here").status, 404);

    // A picture viewer and a sound listener wait for data that never comes; Stop ends both.
    std::vector<int> clients;
    for (const std::string request :
         {"GET /stream.mjpg HTTP/1.0\r\n\r\n", "GET /sound.wav HTTP/1.0\r\n\r\n"}) {
        clients.push_back(csock_test::PeerConnect(port_));
        csock_test::WriteAll(clients.back(), {request.begin(), request.end()});
    }
    ASSERT_TRUE(
        platform::RunUntil([&] { return face_.PictureViewers() + face_.SoundListeners() == 2; }, 10000));
    face_.Stop();
    EXPECT_FALSE(face_.Running());
    for (int fd : clients) {
        EXPECT_TRUE(ClosedByServer(fd));
        ::close(fd);
    }
}

}  // namespace

namespace {

// The watching's endpoints: the list filtered by ?since= (a query's blank standing for '+'), an event
// offered on the window thread reaching an open event stream, and a recording served whole, in a byte range
// or not at all (beyond its end, a name that is a path); deleting only from this server's own origin.
TEST_F(WebFaceTest, EventsAreListedStreamedAndRecordingsServedInRanges) {
    QTemporaryDir dir;
    std::ofstream(dir.filePath("20261208-103029.mp4").toStdString()) << std::string(1000, 'v');
    web::Settings settings;
    settings.recordings_folder = dir.path().toStdString();
    Start(settings);
    server_.events = {{R"({"id":"b"})", 1796725900}, {R"({"id":"a"})", 1796725800}};  // newest first

    const auto all = WhileServing([this] { return Get(port_, "/events.json"); });
    EXPECT_EQ(all.body, R"([{"id":"b"},{"id":"a"}])");
    // 2026-12-08T11:31:00+01:00 is 10:31:00 UTC, 60 s after the first event's start.
    const auto since =
        WhileServing([this] { return Get(port_, "/events.json?since=2026-12-08T11:31:00+01:00"); });
    EXPECT_EQ(since.body, R"([{"id":"b"}])");
    EXPECT_EQ(Get(port_, "/events.json?since=yesterday").status, 400);

    auto stream = std::async(std::launch::async, [this] {
        return Get(port_, "/events", "", 51);
    });                                                           // the retry line and one message
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stream is open before the event
    face_.OfferEvent("motion-start", R"({"id":"c"})");
    ASSERT_EQ(stream.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto events = stream.get();
    EXPECT_NE(events.head.find("text/event-stream"), std::string::npos) << events.head;
    EXPECT_NE(events.body.find("event: motion-start\ndata: {\"id\":\"c\"}\n\n"), std::string::npos)
        << events.body;

    const std::string video = "/recordings/20261208-103029.mp4";
    EXPECT_EQ(Get(port_, video).body.size(), 1000u);
    const auto part = Get(port_, video, "Range: bytes=990-\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, std::string(10, 'v'));
    EXPECT_NE(part.head.find("Content-Range: bytes 990-999/1000"), std::string::npos) << part.head;
    EXPECT_EQ(Get(port_, video, "Range: bytes=1000-\r\n").status, 416);
    EXPECT_EQ(Get(port_, "/recordings/..%2F20261208-103029.mp4").status, 404);

    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const auto foreign = web_test::SendRequest(
        port_, "DELETE " + video + " HTTP/1.0\r\n" + host + "Origin: http://elsewhere.example\r\n\r\n");
    EXPECT_EQ(foreign.status, 403);
    const auto opaque =
        web_test::SendRequest(port_, "DELETE " + video + " HTTP/1.0\r\n" + host + "Origin: null\r\n\r\n");
    EXPECT_EQ(opaque.status, 403);
    const auto rebound = web_test::SendRequest(
        port_, "DELETE " + video + " HTTP/1.0\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n");
    EXPECT_EQ(rebound.status, 421);
    EXPECT_TRUE(server_.deleted.empty());
    const auto own = WhileServing(
        [&] { return web_test::SendRequest(port_, "DELETE " + video + " HTTP/1.0\r\n" + host + "\r\n"); });
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(server_.deleted, std::vector<std::string>{"20261208-103029.mp4"});
}

}  // namespace
