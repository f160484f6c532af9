// Loopback OCR service for the tests' stand-in of the system OCR: Tesseract with the chi_sim
// model, loaded once, behind a small HTTP interface.
//
//   GET  /health                      -> "ok <language>"
//   POST /recognize?w=<W>&h=<H>       body: W*H*4 bytes of BGRA pixels, rows top to bottom
//                                     -> lines and words (see line_builder.h), UTF-8
//
// Usage: lmj_ocr_service [--port N] [--host 127.0.0.1] [--lang chi_sim] [--tessdata DIR]

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line_builder.h"

namespace {

constexpr long long kMaxPixels = 12000000;  // the largest picture the assistant ever sends

struct Options {
    std::string host = "127.0.0.1";
    int port = 47613;
    std::string lang = "chi_sim";
    std::string tessdata;
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (a == "--port") {
            o->port = std::atoi(v.c_str());
        } else if (a == "--host") {
            o->host = v;
        } else if (a == "--lang") {
            o->lang = v;
        } else if (a == "--tessdata") {
            o->tessdata = v;
        } else {
            return false;
        }
    }
    return o->port > 0 && o->port < 65536;
}

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

class Recognizer {
public:
    bool Init(const Options& o) {
        if (api_.Init(o.tessdata.empty() ? nullptr : o.tessdata.c_str(), o.lang.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            return false;
        }
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        // Screen text has no page margins; keep Tesseract from guessing a resolution.
        api_.SetVariable("user_defined_dpi", "144");
        return true;
    }

    // One picture at a time: the model is shared.
    std::vector<ocr_service::Line> Recognize(const std::string& bgra, int w, int h) {
        std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bgra.data());
        for (size_t i = 0; i < grey.size(); ++i, p += 4) grey[i] = static_cast<unsigned char>((77 * p[2] + 151 * p[1] + 28 * p[0]) >> 8);

        std::lock_guard<std::mutex> lock(mutex_);
        api_.SetImage(grey.data(), w, h, 1, w);
        std::vector<std::vector<ocr_service::Word>> groups;
        if (api_.Recognize(nullptr) == 0) {
            std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
            if (it) {
                do {
                    if (it->Empty(tesseract::RIL_WORD)) continue;
                    if (groups.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) groups.emplace_back();
                    ocr_service::Word word;
                    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                    if (text) word.text = text.get();
                    it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
                    word.confidence = it->Confidence(tesseract::RIL_WORD);
                    groups.back().push_back(std::move(word));
                } while (it->Next(tesseract::RIL_WORD));
            }
        }
        api_.Clear();
        return ocr_service::BuildLines(groups);
    }

private:
    tesseract::TessBaseAPI api_;
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    // Tesseract's OpenMP threads only slow a single small picture down; the limit is read when
    // the runtime loads, so start again with it set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
    }
    Options opt;
    if (!ParseOptions(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: %s [--port N] [--host 127.0.0.1] [--lang chi_sim] [--tessdata DIR]\n", argv[0]);
        return 2;
    }
    if (!IsLoopback(opt.host)) {
        std::fprintf(stderr, "ocr service: refusing to listen on %s (loopback only)\n", opt.host.c_str());
        return 2;
    }
    Recognizer recognizer;
    if (!recognizer.Init(opt)) {
        std::fprintf(stderr, "ocr service: cannot load the Tesseract model '%s'\n", opt.lang.c_str());
        return 1;
    }

    httplib::Server server;
    server.set_payload_max_length(static_cast<size_t>(kMaxPixels) * 4 + 1024);
    server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok " + opt.lang + "\n", "text/plain");
    });
    server.Post("/recognize", [&](const httplib::Request& req, httplib::Response& res) {
        long long w = req.has_param("w") ? std::atoll(req.get_param_value("w").c_str()) : 0;
        long long h = req.has_param("h") ? std::atoll(req.get_param_value("h").c_str()) : 0;
        if (w <= 0 || h <= 0 || w * h > kMaxPixels || static_cast<long long>(req.body.size()) != w * h * 4) {
            res.status = 400;
            res.set_content("bad picture: need w, h (at most 12000000 pixels) and w*h*4 bytes of BGRA\n", "text/plain");
            return;
        }
        auto lines = recognizer.Recognize(req.body, static_cast<int>(w), static_cast<int>(h));
        res.set_content(ocr_service::FormatReply(lines), "text/plain; charset=utf-8");
    });
    server.Post("/quit", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("bye\n", "text/plain");
        server.stop();
    });

    std::signal(SIGTERM, SIG_DFL);
    std::fprintf(stderr, "ocr service: %s on http://%s:%d\n", opt.lang.c_str(), opt.host.c_str(), opt.port);
    if (!server.listen(opt.host.c_str(), opt.port)) {
        std::fprintf(stderr, "ocr service: cannot listen on %s:%d\n", opt.host.c_str(), opt.port);
        return 1;
    }
    return 0;
}
