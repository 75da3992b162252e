// Packet to picture: a game server stand-in on 127.0.0.2 streams frames of 1, 10 or 40
// packets over RTP at 60 frames a second to a running engine client on 127.0.0.1 whose
// coder passes the data through ("[I:...]"), so what is measured is the engine client's
// own path: RTP thread, command queue, gathering, joining, the coder's call and the
// video target's DrawScreen.
//
// Two figures per frame:
//   stamp_to_draw_ms   from the RTP receive stamp of the frame's last packet to DrawScreen,
//                      on the same millisecond clock (so whole milliseconds);
//   send_to_draw_us    from just before the server sends the last packet to DrawScreen, in
//                      microseconds: an upper bound of the first, since the stamp comes later.
#include "coder/VideoBuffer.h"
#include "engine/KXEngineClient.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// At 60 a second the gap is 16666666 ns, rounded down, so 180 gaps end just short of three seconds
// and a run sends 181 frames.
constexpr int kFramesPerSecond = 60;
constexpr auto kRunTime = std::chrono::seconds(3);
constexpr size_t kPacketData = 1200;

uint32_t ipv4(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One draw read on two clocks: nanos pairs with the server's send time, ms with the RTP receive
// stamp.
struct tDraw {
    int64_t nanos = 0;
    uint32_t ms = 0;
};

// Records when each frame was drawn. The engine thread writes the map while the benchmark thread
// polls its size, hence the mutex.
class BenchTarget : public CKXDisplayBase {
public:
    // engine thread
    void DrawScreen(CVideoBuffer* picture, const FRAME_TYPE& type) override
    {
        // Both clocks are read before the lock is taken, so waiting for the mutex does not count
        // as drawing delay.
        const tDraw draw{nowNanos(), OSA_ReadAccurateMillisecondTimer()};
        if (type == FRAME_TYPE_DISCONNECTED)
            return;
        std::lock_guard<std::mutex> hold(mutex);
        // Keyed by frame number, so a frame drawn twice counts once, with its later time.
        draws[picture->GetInfo().frameNumber] = draw;
    }
    bool WasVideoReceived() override { return true; }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return draws.size();
    }

    std::mutex mutex;
    std::map<int, tDraw> draws; // guarded by mutex
};

// A stream socket may take only part of the data, so this loops until all is sent. MSG_NOSIGNAL
// makes a closed peer a false result rather than a SIGPIPE that ends the process.
bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> framed(uint16_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    KXWritePacket(writer, type, payload);
    return bytes;
}

// Takes a copy, so the caller's order stays as it was. The index rounds down: for 181 values p99
// is 0.99 * 180 = 178.2, index 178. An empty list gives 0.
double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * (values.size() - 1))];
}

// One iteration is a complete session: connect over TCP, set up RTP, announce the port and the
// picture, stream for kRunTime, then match the draws to the sends by frame number.
void BM_PacketToDrawScreen(benchmark::State& state)
{
    const auto packets = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        uint16_t tcpPort = 0;
        const int listener = kxtest::ListenTcp(kxtest::kServerAddress, &tcpPort);
        BenchTarget target;
        CKXEngineClient client;
        // Client and server bind to different loopback addresses, which lets both ends use the
        // same RTP port number.
        client.GetRTPClientSession().SetBindAddress(ipv4(kxtest::kClientAddress));
        client.SetVideoTarget(&target);
        std::mutex stampLock;
        std::map<int, uint32_t> lastStamps; // guarded by stampLock
        client.SetVideoPacketObserver([&](uint16_t frame, const tKXPacketAVdataHeader& header, const uint8_t*, size_t,
                                          uint32_t receiveTime) {
            // Indexes count from 0, so in a frame of 40 the packet with index 39 supplies the
            // stamp. It is the last by index, which is also the last one sent.
            if (header.PacketIndex() + 1u == header.packetCount) {
                std::lock_guard<std::mutex> hold(stampLock);
                lastStamps[frame] = receiveTime;
            }
        });
        const std::string address = std::string(kxtest::kServerAddress) + ":" + std::to_string(tcpPort);
        if (listener < 0 || !client.Setup(address.c_str())) {
            state.SkipWithError("no client connection");
            return;
        }
        const int peer = ::accept(listener, nullptr, nullptr);
        std::atomic<bool> done{false};
        // Reads and discards what the client sends over TCP, so that its sends do not stall on a
        // full socket buffer.
        std::thread drain([&] {
            std::vector<uint8_t> sink(4096);
            while (!done && ::recv(peer, sink.data(), sink.size(), 0) > 0) {
            }
        });

        kxrtp::CRTPLayerSession server;
        kxrtp::tRTPSessionParams params;
        params.ownTimestampUnit = 1.0 / 90000.0;
        params.maximumPacketSize = KX_RTP_MAXIMUM_PACKET_SIZE;
        params.sessionBandwidth = 2000000;
        // The callback reports whether the session could be created on the offered port; a result
        // of 0 is treated below as no usable pair.
        const uint16_t rtpPort = kxtest::WithUdpPortPair([&](uint16_t p) {
            kxrtp::tRTPUDPv4Params udp;
            udp.bindAddress = ipv4(kxtest::kServerAddress);
            udp.portBase = p;
            udp.rtpReceiveBuffer = 1000000;
            return server.Create(params, udp) == 0;
        });
        if (rtpPort == 0 || server.AddDestination(ipv4(kxtest::kClientAddress), rtpPort) != 0) {
            state.SkipWithError("no RTP port pair");
            // The flag alone would not wake a drain thread blocked in recv; the shutdown does, and
            // the join can then finish.
            done = true;
            ::shutdown(peer, SHUT_RDWR);
            drain.join();
            return;
        }

        // This packet tells the client which RTP port the server uses. It goes out before the
        // video setup, on the same TCP stream, so it also arrives first.
        tKXPacketID id;
        id.entityType = KX_ENTITY_GAME_SERVER;
        id.version = KX_LIBRARY_VERSION;
        id.mode = KX_ID_MODE_RTP_PORT;
        id.rtpPort = rtpPort;
        std::vector<uint8_t> payload;
        ByteWriter idWriter(payload);
        KXWritePacketID(idWriter, id);
        sendAll(peer, framed(KX_PACKET_ID, payload));
        payload.clear();
        ByteWriter setupWriter(payload);
        tKXPacketScreenHeader screen;
        screen.width = 64;
        screen.height = 64;
        KXWritePacketVideoSetup(setupWriter, screen, "[I:[64,64,1,3]]");
        sendAll(peer, framed(KX_PACKET_VIDEO_SETUP, payload));
        // Streaming starts only once the RTP session is active and the coder exists, so that
        // start-up is not counted as lost frames.
        kxtest::WaitUntil([&] { return client.GetRTPClientSession().IsActive() && client.GetCoderCount() == 1; });

        // Touched by this thread alone, so it needs no lock.
        std::map<int, int64_t> lastSent;
        std::vector<uint8_t> data(kPacketData, 0x5A);
        std::vector<uint8_t> packet;
        const auto gap = std::chrono::nanoseconds(1000000000LL / kFramesPerSecond);
        const auto start = Clock::now();
        int frame = 0;
        // Each frame is due at a fixed point after the start, so time spent sending one frame does
        // not push back the ones after it.
        for (auto next = start; next - start < kRunTime; next += gap) {
            std::this_thread::sleep_until(next);
            ++frame;
            for (uint16_t p = 0; p < packets; ++p) {
                tKXPacketAVdataHeader av;
                // The wire field has 16 bits. A run stays far below 65536 frames, so the numbers
                // do not wrap and match the int keys of the maps.
                av.frameNumber = static_cast<uint16_t>(frame);
                av.flags = KXMakeAVFlags(true, p == 0, 0, 0, p, true);
                av.packetCount = packets;
                packet.clear();
                ByteWriter writer(packet);
                // The length covers the 8-byte AV header and the data, 8 + 1200 = 1208, but not
                // the net header itself.
                KXWriteNetHeader(writer, tKXNetHeader{KX_PACKET_VIDEO, static_cast<uint32_t>(8 + data.size())});
                KXWriteAVdataHeader(writer, av);
                writer.bytes(data.data(), data.size());
                // Taken after the packet is built, so the figure starts at the send and leaves out
                // the writing of the buffer.
                if (p + 1 == packets)
                    lastSent[frame] = nowNanos();
                server.SendPacket(packet.data(), packet.size(), KX_RTP_PAYLOAD_TYPE, false, 0);
            }
        }
        // Gives the last frames up to a second to be drawn. If frames were lost the count is never
        // reached and the wait runs out.
        kxtest::WaitUntil([&] { return target.Count() >= static_cast<size_t>(frame); }, std::chrono::seconds(1));
        client.StopThread();
        done = true;
        ::shutdown(peer, SHUT_RDWR);
        drain.join();
        ::close(peer);
        ::close(listener);

        std::vector<double> micros;
        std::vector<double> millis;
        {
            // Holding both locks cannot deadlock: DrawScreen takes only the target's mutex and the
            // observer only stampLock.
            std::lock_guard<std::mutex> hold(target.mutex);
            std::lock_guard<std::mutex> stamps(stampLock);
            for (const auto& [f, draw] : target.draws) {
                if (auto sent = lastSent.find(f); sent != lastSent.end())
                    micros.push_back((draw.nanos - sent->second) / 1000.0);
                // The unsigned difference read as signed survives a wrap of the millisecond timer:
                // a stamp of 4294967290 and a draw at 4 give 10.
                if (auto stamp = lastStamps.find(f); stamp != lastStamps.end())
                    millis.push_back(static_cast<double>(static_cast<int32_t>(draw.ms - stamp->second)));
            }
        }
        if (micros.empty()) {
            state.SkipWithError("no frame was drawn");
            return;
        }
        state.counters["stamp_to_draw_p50_ms"] = percentile(millis, 0.50);
        state.counters["stamp_to_draw_p99_ms"] = percentile(millis, 0.99);
        state.counters["send_to_draw_p50_us"] = percentile(micros, 0.50);
        state.counters["send_to_draw_p99_us"] = percentile(micros, 0.99);
        // Frames sent less frames drawn: 181 sent and 179 drawn give 2.
        state.counters["frames_lost"] = static_cast<double>(frame) - static_cast<double>(micros.size());
        // The reported time is just the nominal length of the run; the results are in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(kRunTime).count());
    }
}
// The argument is the number of packets in a frame. A single iteration is enough, as it already
// holds a whole run of frames.
BENCHMARK(BM_PacketToDrawScreen)->Arg(1)->Arg(10)->Arg(40)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
