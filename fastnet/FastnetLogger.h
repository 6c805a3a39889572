#pragma once
#include <vector>

// Where the Fastnet sender and receive handler hand every frame they send or
// take in, for the traffic page. Not owned through this interface.
class FastnetLogger {
public:
    virtual void StoreSentence(std::vector<unsigned char> const& frame) = 0;

protected:
    ~FastnetLogger() = default;
};
