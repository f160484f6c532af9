// Loopback OCR service for the tests' stand-in of the system OCR: Tesseract with the chi_sim
// model, loaded once, behind a small HTTP interface.
//
//   GET  /health                      -> "ok <language>"
//   POST /recognize?w=<W>&h=<H>       body: W*H*4 bytes of BGRA pixels, rows top to bottom
//                                     -> lines and words (see line_builder.h), UTF-8
//   POST /cli-run?w=<W>&h=<H>         the same picture read by the tesseract command-line
//                                     program, started once for this call (for the
//                                     benchmark's comparison) -> "ms <elapsed> chars <n>"
//   POST /hook                        JSON: arms a test hook on the next matching recognition
//                                     (capture_hook.h) -> {"id": n}
//   GET /hook[?inbox=<path>]          the armed and fired hooks (of that inbox), JSON
//   DELETE /hook[?inbox=<path>]       drops them -> {"dropped": n}
//
// Usage: lmj_ocr_service [--port N] [--host 127.0.0.1] [--lang chi_sim] [--tessdata DIR]
//                        [--layout lines|page] [--psm N] [--dump DIR] [--read FILE.pgm]
// --layout lines (the default) finds the text lines itself and reads each as one line;
// --layout page leaves the layout to Tesseract, with page segmentation mode --psm;
// --dump DIR keeps every picture received as PGM; --read recognises one PGM and exits.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_hook.h"
#include "layout.h"
#include "line_builder.h"

namespace {

constexpr long long kMaxPixels = 12000000;  // the largest picture the assistant ever sends

struct Options {
    std::string host = "127.0.0.1";
    int port = 47613;
    std::string lang = "chi_sim";
    std::string tessdata;
    int psm = 4;               // with --layout page: one column of lines of any size (auto mode drops short chat lines)
    std::string dump_dir;      // when set, every picture received is also written there (PGM)
    bool page_layout = false;  // Tesseract's page layout instead of the screen-layout pass
    std::string read_file;     // recognise this PGM, print the reply and exit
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
        } else if (a == "--psm") {
            o->psm = std::atoi(v.c_str());
        } else if (a == "--dump") {
            o->dump_dir = v;
        } else if (a == "--layout" && (v == "page" || v == "lines")) {
            o->page_layout = v == "page";
        } else if (a == "--read") {
            o->read_file = v;
        } else {
            return false;
        }
    }
    return o->port > 0 && o->port < 65536;
}

// The picture's size from the query, checked against the body; answers 400 when it does not fit.
bool PictureSize(const httplib::Request& req, httplib::Response* res, int* w, int* h) {
    long long ww = req.has_param("w") ? std::atoll(req.get_param_value("w").c_str()) : 0;
    long long hh = req.has_param("h") ? std::atoll(req.get_param_value("h").c_str()) : 0;
    if (ww <= 0 || hh <= 0 || ww * hh > kMaxPixels || static_cast<long long>(req.body.size()) != ww * hh * 4) {
        res->status = 400;
        res->set_content("bad picture: need w, h (at most 12000000 pixels) and w*h*4 bytes of BGRA\n", "text/plain");
        return false;
    }
    *w = static_cast<int>(ww);
    *h = static_cast<int>(hh);
    return true;
}

bool IsLoopback(const std::string& host) { return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0; }

extern "C" char** environ;

std::vector<unsigned char> ToGrey(const std::string& bgra, int w, int h) {
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bgra.data());
    for (size_t i = 0; i < grey.size(); ++i, p += 4) {
        grey[i] = static_cast<unsigned char>((77 * p[2] + 151 * p[1] + 28 * p[0]) >> 8);
    }
    return grey;
}

// Writes a grey picture as a binary PGM into an open file; closes it.
bool WritePgm(int fd, const std::vector<unsigned char>& grey, int w, int h) {
    std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    bool written = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                   write(fd, grey.data(), grey.size()) == static_cast<ssize_t>(grey.size());
    close(fd);
    return written;
}

// Reads the picture the way a caller without this service would: write it to a file, run the
// tesseract program on it, wait, read its text. Gives the elapsed milliseconds, or -1.
double RunCommandLineOnce(const std::string& bgra, int w, int h, const Options& o, size_t* chars) {
    auto start = std::chrono::steady_clock::now();
    char in_path[] = "/tmp/lmj-ocr-cli-XXXXXX";
    int fd = mkstemp(in_path);
    if (fd < 0) return -1;
    bool written = WritePgm(fd, ToGrey(bgra, w, h), w, h);
    std::string out_base = std::string(in_path) + "-out";
    double ms = -1;
    if (written) {
        std::vector<std::string> args = {"tesseract",           in_path, out_base, "-l", o.lang, "--psm",
                                         std::to_string(o.psm), "--dpi", "144"};
        if (!o.tessdata.empty()) args.insert(args.begin() + 1, {"--tessdata-dir", o.tessdata});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::ifstream text(out_base + ".txt", std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
            *chars = body.size();
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    unlink(in_path);
    unlink((out_base + ".txt").c_str());
    return ms;
}

// Recognises a screen picture: the layout pass finds its text lines, and each line is read on
// its own as a single line of text (Tesseract's page layout is used only with --layout page).
class Recognizer {
public:
    bool Init(const Options& o) {
        if (api_.Init(o.tessdata.empty() ? nullptr : o.tessdata.c_str(), o.lang.c_str(), tesseract::OEM_LSTM_ONLY) !=
            0) {
            return false;
        }
        page_layout_ = o.page_layout;
        if (page_layout_) api_.SetPageSegMode(static_cast<tesseract::PageSegMode>(o.psm));
        dump_dir_ = o.dump_dir;
        // Screen text has no page margins; keep Tesseract from guessing a resolution.
        api_.SetVariable("user_defined_dpi", "144");
        return true;
    }

    // One picture at a time: the model is shared.
    std::vector<ocr_service::Line> Recognize(const std::string& bgra, int w, int h) {
        return RecognizeGrey(ToGrey(bgra, w, h), w, h);
    }

    std::vector<ocr_service::Line> RecognizeGrey(const std::vector<unsigned char>& grey, int w, int h) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dump_dir_.empty()) {
            std::string path = dump_dir_ + "/picture-" + std::to_string(++dumped_) + ".pgm";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) WritePgm(fd, grey, w, h);
        }
        std::vector<std::vector<ocr_service::Word>> groups;
        if (page_layout_) {
            api_.SetImage(grey.data(), w, h, 1, w);
            ReadWords(grey, w, h, 0, 0, &groups);
        } else {
            const std::vector<unsigned char> flat = ocr_service::FlattenBackground(grey, w, h);
            for (const ocr_service::Box& box : ocr_service::FindTextLines(flat, w, h)) {
                // The line and a rim of a few pixels around it (the faint edges of its glyphs),
                // then a margin of its own lightest grey.
                const int pad = std::max(8, box.Height() / 2);
                const int rim = std::max(2, box.Height() / 8);
                const int cw = box.Width() + 2 * pad;
                const int ch = box.Height() + 2 * pad;
                const int x0 = std::max(0, box.left - rim);
                const int x1 = std::min(w, box.right + rim);
                const int y0 = std::max(0, box.top - rim);
                const int y1 = std::min(h, box.bottom + rim);
                unsigned char light = 0;
                for (int y = y0; y < y1; ++y) {
                    const unsigned char* row = &grey[static_cast<size_t>(y) * w];
                    light = std::max(light, *std::max_element(row + x0, row + x1));
                }
                std::vector<unsigned char> crop(static_cast<size_t>(cw) * ch, light);
                for (int y = y0; y < y1; ++y) {
                    std::copy(&grey[static_cast<size_t>(y) * w + x0], &grey[static_cast<size_t>(y) * w + x1],
                              &crop[static_cast<size_t>(y - box.top + pad) * cw + (x0 - box.left + pad)]);
                }
                api_.SetImage(crop.data(), cw, ch, 1, cw);
                const size_t before = groups.size();
                // As one line; the raw-line mode when that finds nothing (it sometimes skips a
                // whole line that the raw mode reads).
                api_.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
                ReadWords(grey, w, h, box.left - pad, box.top - pad, &groups);
                if (groups.size() == before) {
                    api_.SetPageSegMode(tesseract::PSM_RAW_LINE);
                    ReadWords(grey, w, h, box.left - pad, box.top - pad, &groups);
                }
                // One line in, one line out: Tesseract may still report pieces as lines.
                while (groups.size() > before + 1) {
                    auto& first = groups[before];
                    first.insert(first.end(), groups.back().begin(), groups.back().end());
                    groups.pop_back();
                }
                if (groups.size() > before) ReachLineEnds(box, &groups.back());
            }
        }
        api_.Clear();
        return ocr_service::BuildLines(groups);
    }

private:
    // The line's ends are where its ink ends: Tesseract's box of the first or last word
    // sometimes stops a few pixels short of it.
    static void ReachLineEnds(const ocr_service::Box& line, std::vector<ocr_service::Word>* words) {
        ocr_service::OrderWords(words);
        if (words->empty()) return;
        words->front().left = std::min(words->front().left, line.left);
        words->back().right = std::max(words->back().right, line.right);
    }

    // The words of the current image, moved by (dx, dy) into the picture, one group per line.
    void ReadWords(const std::vector<unsigned char>& grey, int w, int h, int dx, int dy,
                   std::vector<std::vector<ocr_service::Word>>* groups) {
        if (api_.Recognize(nullptr) != 0) return;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (!it) return;
        bool first = true;
        do {
            if (it->Empty(tesseract::RIL_WORD)) continue;
            if (first || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) groups->emplace_back();
            first = false;
            ocr_service::Word word;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (text) word.text = text.get();
            it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
            word.left += dx;
            word.right += dx;
            word.top += dy;
            word.bottom += dy;
            word.confidence = it->Confidence(tesseract::RIL_WORD);
            ocr_service::TightenToInk(grey, w, h, &word);
            groups->back().push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }

    tesseract::TessBaseAPI api_;
    std::mutex mutex_;
    std::string dump_dir_;
    int dumped_ = 0;
    bool page_layout_ = false;
};

// --read: recognises one PGM file and prints the reply (for investigating).
int ReadFile(Recognizer* recognizer, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0 || maxval != 255) {
        std::fprintf(stderr, "ocr service: %s is not an 8-bit binary PGM\n", path.c_str());
        return 1;
    }
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
    in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
    auto start = std::chrono::steady_clock::now();
    auto lines = recognizer->RecognizeGrey(grey, w, h);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s# %dx%d -> %zu lines in %.0f ms\n", ocr_service::FormatReply(lines).c_str(), w, h, lines.size(), ms);
    return 0;
}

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
        std::fprintf(stderr,
                     "usage: %s [--port N] [--host 127.0.0.1] [--lang chi_sim] [--tessdata DIR] [--layout lines|page] "
                     "[--psm N] [--dump DIR] [--read FILE.pgm]\n",
                     argv[0]);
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
    if (!opt.read_file.empty()) return ReadFile(&recognizer, opt.read_file);

    std::mutex cli_mutex;
    ocr_service::CaptureHooks hooks;
    httplib::Server server;
    server.set_payload_max_length(static_cast<size_t>(kMaxPixels) * 4 + 1024);
    server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok " + opt.lang + "\n", "text/plain");
    });
    server.Post("/recognize", [&](const httplib::Request& req, httplib::Response& res) {
        int w, h;
        if (!PictureSize(req, &res, &w, &h)) return;
        auto start = std::chrono::steady_clock::now();
        auto lines = recognizer.Recognize(req.body, w, h);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "ocr service: %dx%d -> %zu lines in %.0f ms\n", w, h, lines.size(), ms);
        std::string text;
        for (const ocr_service::Line& line : lines) text += line.text + "\n";
        hooks.AfterRecognition(text, w, h);  // a test's hook acts before the caller gets its answer
        res.set_content(ocr_service::FormatReply(lines), "text/plain; charset=utf-8");
    });
    server.Post("/cli-run", [&](const httplib::Request& req, httplib::Response& res) {
        int w, h;
        if (!PictureSize(req, &res, &w, &h)) return;
        std::lock_guard<std::mutex> lock(cli_mutex);  // one program at a time, like the service
        size_t chars = 0;
        double ms = RunCommandLineOnce(req.body, w, h, opt, &chars);
        if (ms < 0) {
            res.status = 500;
            res.set_content("the tesseract program failed\n", "text/plain");
            return;
        }
        res.set_content("ms " + std::to_string(ms) + " chars " + std::to_string(chars) + "\n", "text/plain");
    });
    server.Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
        long id = 0;
        std::string error;
        if (!hooks.Arm(req.body, &id, &error)) {
            res.status = 400;
            res.set_content(error + "\n", "text/plain");
            return;
        }
        res.set_content("{\"id\": " + std::to_string(id) + "}\n", "application/json");
    });
    server.Get("/hook", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(hooks.Describe(req.get_param_value("inbox")), "application/json");
    });
    server.Delete("/hook", [&](const httplib::Request& req, httplib::Response& res) {
        const int dropped = hooks.Drop(req.get_param_value("inbox"));
        res.set_content("{\"dropped\": " + std::to_string(dropped) + "}\n", "application/json");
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
