#pragma once
// The stand-in's link to the native OCR service on the loopback interface.

#include <string>
#include <vector>

#include "standin_classes.h"

namespace lmj {
namespace standin {

struct ServiceWord {
    std::wstring text;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct ServiceLine {
    std::wstring text;
    std::vector<ServiceWord> words;
};

// Port of the service: LMJ_OCR_PORT, else the default the test script uses too.
int ServicePort();

// Sends the picture and reads the lines; false with the reason and an error code when the
// service cannot be reached or answers with an error.
bool RecognizeWithService(const Picture& picture, std::vector<ServiceLine>* lines, std::string* why, HRESULT* code);

// Reads the service's answer ("L\t<text>" and "W\t<x>\t<y>\t<w>\t<h>\t<text>" rows); false on
// a malformed row.
bool ParseServiceReply(const std::string& body, std::vector<ServiceLine>* lines);

}  // namespace standin
}  // namespace lmj
