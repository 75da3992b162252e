// "ZSD": Zstandard frames in "Zs" containers, each decoded with ZSTD_decompress.
#pragma once

#include "coder/CoderStageDecBlock.h"

class CCoderStageDecZstandard : public CCoderStageDecBlock {
public:
    // Accepts audio and video; null unless the parameter is a data format 1..6.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecZstandard(eCoderClasses kind) : CCoderStageDecBlock(kind, 'Z', 's', "Zstandard dec") {}
    std::string CreateReverseInstruction() const override { return "[ZSE:0]"; }

protected:
    int64_t Decompress(const uint8_t* in, size_t csize, uint8_t* out, size_t room) const override;
};
