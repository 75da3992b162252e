// "LZD": LZ4 blocks in "LZ" containers, each decoded with LZ4_decompress_safe.
#pragma once

#include "coder/CoderStageDecBlock.h"

class CCoderStageDecLZ4 : public CCoderStageDecBlock {
public:
    // Accepts audio and video; null unless the parameter is a data format 1..6.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecLZ4(eCoderClasses kind) : CCoderStageDecBlock(kind, 'L', 'Z', "LZ4 dec") {}
    std::string CreateReverseInstruction() const override { return "[LZE]"; }

protected:
    int64_t Decompress(const uint8_t* in, size_t csize, uint8_t* out, size_t room) const override;
};
