// Intent recogniser: training time on 5,000 labelled sentences, held-out accuracy, and the time of
// one recognition. The 5,000 sentences are the template sentences with polite openings, endings and
// filler words around them (each keeps its label); the 120 plain template sentences are scored too.
#include "automation/intent_classifier.h"
#include "automation/intent_templates.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <random>

using namespace qvo::automation;

int main() {
    std::vector<LabelledText> plain;
    for (const auto& t : intentTemplates())
        for (const auto& i : t.intents)
            for (const auto& s : i.samples) plain.push_back({s, i.name});

    const char* openings[] = {"", "你好，", "请问", "客服，", "麻烦问下，", "您好，我想问", "hi，", "在吗？"};
    const char* endings[] = {"", "？", "呢", "，谢谢", "，急", "！！", "啊", "，麻烦尽快回复"};
    const char* fillers[] = {"", "那个", "就是", "我想知道"};
    std::mt19937 rng(7);
    std::vector<LabelledText> big;
    while (big.size() < 5000) {
        const auto& s = plain[rng() % plain.size()];
        big.push_back({std::string(openings[rng() % 8]) + fillers[rng() % 4] + s.text + endings[rng() % 8], s.label});
    }

    auto report = evaluateHeldOut(plain);
    std::printf("template sentences: %zu, held-out accuracy %.3f\n", plain.size(), report.at("accuracy").as_double());
    report = evaluateHeldOut(big);
    std::printf("varied sentences: %zu, held-out accuracy %.3f\n", big.size(), report.at("accuracy").as_double());

    auto t0 = std::chrono::steady_clock::now();
    auto model = IntentClassifier::train(big);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("training on %zu sentences: %.2f s\n", big.size(), std::chrono::duration<double>(t1 - t0).count());

    const int rounds = 20000;
    std::size_t sink = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) sink += model.predict(big[i % big.size()].text).label.size();
    t1 = std::chrono::steady_clock::now();
    std::printf("recognition: %.1f µs per sentence (%zu)\n",
                std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds, sink % 10);
}
