// A coder turns the packets of one media stream into decoded output. The server describes
// it in a method string; Setup builds the steps and stages it names through the derived
// class's stage table and factory, and Code and EndFrame push each buffer through them by
// means of a small work queue.
//
// The engine creates one coder per stream and calls it on the engine thread. Only the
// code queue is locked.
#pragma once

#include "coder/CodeQueue.h"
#include "coder/CoderStage.h"
#include "coder/CoderStagePipeline.h"
#include "coder/CoderTypes.h"
#include "coder/DataBuffer.h"
#include "coder/MethodString.h"
#include "engine/FPSStats.h"
#include "engine/RollingStats.h"
#include "osa/OSATime.h"

#include <cstdint>
#include <string>
#include <vector>

class CCoder;

// Where an encoding coder's finished buffers go (server side; the client sets none).
class CCoderOutputSink {
public:
    virtual ~CCoderOutputSink() = default;
    // engine thread
    virtual void OnCoderOutput(CCoder* coder, CDataBuffer* buffer, bool lastPiece) = 0;
};

class CCoder {
public:
    CCoder();
    virtual ~CCoder();
    CCoder(const CCoder&) = delete;
    CCoder& operator=(const CCoder&) = delete;

    // engine thread: builds the pipeline the method string names; true when at least one
    // step was built.
    // A string longer than KX_METHOD_STRING_MAX is refused. On failure no step is left.
    bool Setup(const char* methodString);
    // Setup again from the kept copy of the method string.
    bool Resetup();
    const char* GetMethodString() const { return m_methodString; }

    // engine thread
    eCoderResult Code(int stage, CDataBuffer* input, eCodeFlags flags);
    // engine thread
    eCoderResult EndFrame();
    // The first output buffer of the last step, owned by the coder and valid until the next
    // Code, EndFrame or Setup; null when there is none.
    CDataBuffer* GetOutput() const;

    bool SupportsCombinedPackets() const;
    bool SupportsTruncatedFrames() const;
    bool SupportsAdaptiveBandwidth() const;
    // A negative value selects the default (1000 ms, 1000 ms, 0.05).
    void SetAdaptiveBandwidthParameters(long measurePeriodMs, long minIncreasePeriodMs, float lossThreshold);
    // Queues a raise or lower for every stage of the first step; the next run delivers it.
    void UpdateBandwidthStatus(eCoderBandwidthStatus status);
    // Encoder side, reached through the stages' step.
    void Output(CDataBuffer* buffer, bool lastPiece);
    void SetOutputSink(CCoderOutputSink* sink) { m_sink = sink; }
    // Encoder side: packets the peer reports lost in the current measuring period.
    void AddLostPackets(uint64_t lost) { m_lostPackets += lost; }

    void ClearStats();
    double GetAverageCodeTimeMS() const;
    double GetMaxCodeTimeMS() const;
    virtual void GetStatisticsText(std::vector<std::string>& lines) const;
    // The encoder method string that matches this decoder; empty when a stage is missing.
    std::string CreateReverseInstruction() const;

    virtual CCoderStage* CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                                     uint64_t tableFlags) = 0;
    // Row `index` of the stage table; null past the end.
    virtual const tCoderStageInfo* getCoderStage(unsigned index) const = 0;
    virtual unsigned getNumCoderStages() const = 0;

    eCoderClasses GetCoderClass() const { return m_coderClass; }
    void SetCoderClass(eCoderClasses coderClass) { m_coderClass = coderClass; }
    uint16_t GetFrameNo() const { return m_frameNo; }
    void SetFrameNo(uint16_t frameNo) { m_frameNo = frameNo; }
    uint16_t GetFrameTimestamp() const { return m_frameTimestamp; }
    void SetFrameTimestamp(uint16_t timestamp) { m_frameTimestamp = timestamp; }
    uint32_t GetStreamNo() const { return m_streamNo; }
    void SetStreamNo(uint32_t streamNo) { m_streamNo = streamNo; }
    // 1 once the engine re-uses the coder as shared; EndFrame moves it on to 2, then 0.
    int GetKeyState() const { return m_keyState; }
    void SetKeyState(int keyState) { m_keyState = keyState; }

    const CCoderStagePipeline& GetPipeline() const { return m_pipeline; }
    uint64_t GetFramesCounted() const { return m_frames; }
    uint64_t GetTotalInputBytes() const { return m_totalInputBytes; }
    uint64_t GetTotalOutputBytes() const { return m_totalOutputBytes; }
    uint64_t GetMaxFrameInputBytes() const { return m_maxFrameInputBytes; }
    uint64_t GetMaxFrameOutputBytes() const { return m_maxFrameOutputBytes; }
    const RollingStats<uint64_t, 200>& GetFrameInputBytesStats() const { return m_frameInputStats; }
    const RollingStats<uint64_t, 200>& GetFrameOutputBytesStats() const { return m_frameOutputStats; }
    FPSStats& GetFPSStats() { return m_fps; }
    const FPSStats& GetFPSStats() const { return m_fps; }
    // null returns to the accurate clock; the provider is not owned.
    void SetTimeProvider(OSATimeProvider* provider);

private:
    bool BuildPipeline();
    bool SetupOneStep(int stepIndex, const tCoderStageInfo& row, const char* parameters);
    bool SetupOneStage(CPipelineStep& step, int stageIndex, int firstInput, int inputCount, int& nextOutput,
                       const tCoderStageInfo& row, const char* parameters);
    eCoderResult ProcessQueue(CDataBuffer* input);
    // Queues an item of `type` for every stage input the record's outputs feed: at the back,
    // or at the front in link order (so the last link runs first).
    void QueueLinked(const CPipelineStage& record, int type, eCodeFlags flags, bool toFront);
    // The AND of the video inputs' frame flags goes to every video output.
    static void PropagateMetadata(const CPipelineStage& record, CDataBuffer* const* inputs, int inputCount,
                                  CDataBuffer* const* outputs);

    char m_methodString[KX_METHOD_STRING_MAX + 1] = {};
    // What all stage output buffers of one coder may take together; a server asking for
    // more is refused rather than let it exhaust memory.
    static constexpr size_t kMaxStageBufferBytes = size_t(256) << 20;
    size_t m_stageBufferBytes = 0;
    CCoderOutputSink* m_sink = nullptr;

    uint64_t m_frames = 0;
    uint64_t m_frameInputBytes = 0;
    uint64_t m_frameOutputBytes = 0;
    uint64_t m_totalInputBytes = 0;
    uint64_t m_totalOutputBytes = 0;
    uint64_t m_maxFrameInputBytes = 0;
    uint64_t m_maxFrameOutputBytes = 0;
    CPerformanceTimer m_timer;
    RollingStats<uint64_t, 200> m_frameInputStats;
    RollingStats<uint64_t, 200> m_frameOutputStats;
    FPSStats m_fps;

    eCoderClasses m_coderClass = CODER_CLASS_VIDEO;
    uint16_t m_frameNo = 1;
    uint16_t m_frameTimestamp = 0;
    bool m_frameOutput = false;

    // Adaptive bandwidth, encoder side.
    uint32_t m_periodStart = 0;
    uint64_t m_packets = 0;
    uint64_t m_lostPackets = 0;
    uint32_t m_lastIncrease = 0;
    uint32_t m_measurePeriodMs = 1000;
    uint32_t m_minIncreasePeriodMs = 1000;
    float m_lossThreshold = 0.05f;

    uint32_t m_streamNo = 0;
    int m_keyState = 0;

    CCoderStagePipeline m_pipeline;
    CCodeQueue m_queue;
    OSAOverridableTimeProvider m_time;
};
