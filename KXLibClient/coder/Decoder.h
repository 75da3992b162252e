// The coder used for received streams: its stage table, in which method strings are
// looked up, and the factory that makes a stage from its class number.
#pragma once

#include "coder/Coder.h"

class CDecoder : public CCoder {
public:
    CCoderStage* CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                             uint64_t tableFlags) override;
    const tCoderStageInfo* getCoderStage(unsigned index) const override;
    unsigned getNumCoderStages() const override;
};
