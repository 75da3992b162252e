// "TXD": restores data sent as the byte-wise XOR against the previous output. Each input
// starts with a marker byte: 0 for a difference against the previous output, anything
// else for a key (the data themselves). The parameter is the output's data format (1..6).
#pragma once

#include "coder/CoderStage.h"

#include <cstdint>
#include <memory>

// The routine both directions share. Decoding passes a negative key counter. Encoding
// writes a key (marker 255 and the data) when the counter is 0 or the reference's length
// differs from the input's, else marker 0 and the input XOR the reference; the reference
// then becomes a copy of what was coded. Returns eStageResult bits.
int TemporalXOR_Code(int keyCounter, std::unique_ptr<CDataBuffer>& reference, CDataBuffer* input,
                     CDataBuffer* output, eCodeFlags flags);

class CCoderStageDecTemporalXOR : public CCoderStage {
public:
    // Accepts audio and video; null unless the parameter is a data format 1..6.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecTemporalXOR(eCoderClasses kind) : CCoderStage(kind) {}
    bool ParseParameters(const char* parameters) override;
    std::string CreateReverseInstruction() const override { return "[TXE:100]"; }
    // One input; the output takes its format with the data format of the parameter.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    // Every input depends on the previous output, so packets must arrive one by one.
    bool SupportsCombinedPackets() const override { return false; }
    bool GetStageStatistics(std::vector<std::string>& lines) const override;

private:
    int m_dataFormat = 0;
    std::unique_ptr<CDataBuffer> m_reference; // the previous output, none at first
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
};
