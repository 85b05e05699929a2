/*
 * Turns text into retrieval features. matchTokens takes the code points from normaliseForMatch,
 * rewrite drops fillers and particles and maps synonyms to one shared form, then every character
 * outside a-z and 0-9 becomes its own token and each run of those becomes one hashed token.
 * matchFeatures turns tokens into a sorted set of single tokens and adjacent pairs, and
 * featureFactor weights a feature by how many of its tokens are function characters. The same path
 * serves stored phrasings and incoming questions, so both sides share their rewritten forms.
 */
#include "knowledge/match_text.h"

#include "conversation/text_match.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qvo::knowledge {

namespace {

// Surface form → the one form both sides use. Longest surface first at each position.
const std::pair<std::u32string_view, std::u32string_view> kSynonyms[] = {
    // how / what / can
    {U"怎么样", U"怎么"},
    {U"咋样", U"怎么"},
    {U"怎样", U"怎么"},
    {U"如何", U"怎么"},
    {U"咋", U"怎么"},
    {U"怎么办理", U"怎么办"},
    {U"啥", U"什么"},
    {U"哪些", U"什么"},
    {U"能不能", U"可以"},
    {U"可不可以", U"可以"},
    {U"能否", U"可以"},
    {U"可否", U"可以"},
    {U"是否可以", U"可以"},
    {U"是不是可以", U"可以"},
    {U"行不行", U"可以"},
    {U"支不支持", U"支持"},
    {U"是否支持", U"支持"},
    {U"有没有", U"有"},
    {U"是不是", U"是"},
    {U"是否", U"是"},
    {U"多长时间", U"多久"},
    {U"多少时间", U"多久"},
    {U"多少天", U"多久"},
    {U"几天", U"多久"},
    {U"什么时候", U"多久"},
    {U"何时", U"多久"},
    {U"多会儿", U"多久"},
    {U"几号", U"多久"},
    // money
    {U"多少钱", U"价格"},
    {U"价钱", U"价格"},
    {U"收费标准", U"价格"},
    {U"收费", U"价格"},
    {U"费用", U"价格"},
    {U"价位", U"价格"},
    {U"报价", U"价格"},
    {U"售价", U"价格"},
    {U"贵不贵", U"价格"},
    {U"退钱", U"退款"},
    {U"返款", U"退款"},
    {U"支付", U"付款"},
    {U"付钱", U"付款"},
    {U"交钱", U"付款"},
    {U"缴费", U"付款"},
    {U"结账", U"付款"},
    {U"买单", U"付款"},
    {U"打折", U"优惠"},
    {U"折扣", U"优惠"},
    {U"便宜点", U"优惠"},
    {U"减免", U"优惠"},
    {U"快递费", U"运费"},
    {U"邮费", U"运费"},
    {U"配送费", U"运费"},
    {U"包邮", U"免运费"},
    // delivery
    {U"快递", U"物流"},
    {U"配送", U"物流"},
    {U"邮寄", U"物流"},
    {U"送货", U"物流"},
    {U"寄出", U"发货"},
    {U"出库", U"发货"},
    {U"发出", U"发货"},
    {U"到货", U"送达"},
    {U"收到", U"送达"},
    // contact, account, changes
    {U"联系方式", U"电话"},
    {U"联系电话", U"电话"},
    {U"客服电话", U"电话"},
    {U"热线", U"电话"},
    {U"帐号", U"账号"},
    {U"账户", U"账号"},
    {U"帐户", U"账号"},
    {U"用户名", U"账号"},
    {U"撤销", U"取消"},
    {U"撤回", U"取消"},
    {U"不要了", U"取消"},
    {U"更改", U"修改"},
    {U"变更", U"修改"},
    {U"更换", U"修改"},
    {U"改成", U"修改"},
    {U"开具发票", U"发票"},
    {U"开发票", U"发票"},
    {U"开票", U"发票"},
    {U"上班时间", U"营业时间"},
    {U"工作时间", U"营业时间"},
    {U"营业时段", U"营业时间"},
    {U"开门", U"营业"},
    {U"下班", U"营业"},
    {U"关门", U"营业"},
    {U"忘记", U"忘了"},
    {U"找回", U"重置"},
    // after-sales and goods
    {U"退回去", U"退货"},
    {U"退回", U"退货"},
    {U"退掉", U"退货"},
    {U"换个", U"换货"},
    {U"换一个", U"换货"},
    {U"调换", U"换货"},
    {U"瑕疵", U"质量问题"},
    {U"坏的", U"质量问题"},
    {U"坏了", U"质量问题"},
    {U"损坏", U"质量问题"},
    {U"破损", U"质量问题"},
    {U"碎了", U"质量问题"},
    {U"破了", U"质量问题"},
    {U"码数", U"尺码"},
    {U"什么码", U"尺码"},
    {U"多大码", U"尺码"},
    {U"几码", U"尺码"},
    {U"免邮", U"免运费"},
    {U"付不了款", U"付款失败"},
    {U"付不了", U"付款失败"},
    {U"支付不了", U"付款失败"},
    {U"支付失败", U"付款失败"},
    // places and things
    {U"无线网络", U"wifi"},
    {U"无线网", U"wifi"},
    {U"上网", U"wifi"},
    {U"网络", U"wifi"},
    {U"车停", U"停车"},
    {U"车位", U"停车"},
    {U"狗狗", U"宠物"},
    {U"小狗", U"宠物"},
    {U"猫咪", U"宠物"},
    {U"狗", U"宠物"},
    {U"猫", U"宠物"},
    {U"去不了", U"取消"},
    {U"来不了", U"取消"},
    {U"登不进去", U"登录不上"},
    {U"登不上", U"登录不上"},
    {U"登录不了", U"登录不上"},
    {U"无法登录", U"登录不上"},
    {U"没有基础", U"零基础"},
    {U"没基础", U"零基础"},
    {U"新手", U"零基础"},
    {U"小白", U"零基础"},
    {U"官网", U"网站"},
    {U"网页", U"网站"},
    {U"不想要了", U"取消"},
    {U"库存", U"现货"},
    {U"缺货", U"现货"},
    {U"身份证", U"证件"},
    {U"护照", U"证件"},
    {U"课程", U"课"},
};

// Words that carry the form of a question rather than its topic: their features count less.
const char32_t kFunctionChars[] = {
    U'我', U'你', U'他', U'她', U'们', U'是', U'有', U'在', U'可', U'以', U'能', U'要', U'会', U'想', U'去',
    U'和', U'这', U'那', U'个', U'一', U'怎', U'么', U'什', U'哪', U'就', U'都', U'还', U'也', U'给', U'到',
    U'让', U'对', U'把', U'被', U'得', U'地', U'自', U'己', U'多', U'少', U'几', U'为', U'不', U'没'};

// Dropped anywhere: greetings, politeness and sentence particles that say nothing about the topic.
const std::u32string_view kFillers[] = {
    U"请问一下", U"请问",       U"你好",     U"您好",   U"麻烦问下", U"麻烦问一下",
    U"麻烦",     U"我想问一下", U"想问一下", U"问一下", U"问下",     U"咨询一下",
    U"咨询下",   U"我想知道",   U"想知道",   U"谢谢",   U"一下",     U"客服",
};
// Dropped wherever they appear, except 么 in the cases rewrite keeps.
const char32_t kParticles[] = {U'吗', U'呢', U'啊', U'呀', U'吧', U'哦', U'嘛', U'哈',
                               U'的', U'了', U'么', U'呗', U'啦', U'喔', U'噢'};

// Only lowercase a-z and 0-9 count; any other character, uppercase letters included, becomes a
// token of its own.
bool isAsciiWordChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// At each position fillers are tried first, and the first listed match wins, so 请问一下 beats 请问;
// then the longest synonym, then particle removal. Replacements go to out and are not rescanned.
// Example: "请问如何退钱呢" drops 请问, maps 如何 to 怎么 and 退钱 to 退款, drops 呢, giving "怎么退款".
std::u32string rewrite(const std::vector<char32_t> &cps) {
    std::u32string in(cps.begin(), cps.end());
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const std::u32string_view rest(in.data() + i, in.size() - i);
        bool done = false;
        for (const auto &filler : kFillers) {
            if (rest.starts_with(filler)) {
                i += filler.size();
                done = true;
                break;
            }
        }
        if (done)
            continue;
        std::size_t bestLength = 0;
        std::u32string_view bestTo;
        for (const auto &[from, to] : kSynonyms) {
            // The strict > keeps the longest match and, among equal lengths, the first listed; at
            // "是否可以" both 是否 and 是否可以 match and the longer one yields 可以.
            if (from.size() > bestLength && rest.starts_with(from)) {
                bestLength = from.size();
                bestTo = to;
            }
        }
        if (bestLength > 0) {
            out.append(bestTo);
            i += bestLength;
            continue;
        }
        // "么" is part of 怎么 / 什么 / 那么: keep it there, drop it as a particle elsewhere.
        const char32_t c = in[i];
        // The check looks at the output, so 怎么 passes unchanged (么 follows 怎) while the 么 of "好么"
        // is dropped.
        const bool keepMe = c == U'么' && !out.empty() &&
                            (out.back() == U'怎' || out.back() == U'什' || out.back() == U'那' ||
                             out.back() == U'这' || out.back() == U'多');
        if (!keepMe && std::find(std::begin(kParticles), std::end(kParticles), c) != std::end(kParticles)) {
            ++i;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

} // namespace

std::vector<Token> matchTokens(std::string_view text) {
    const std::u32string s = rewrite(conversation::normaliseForMatch(text));
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!isAsciiWordChar(s[i])) {
            tokens.push_back(static_cast<Token>(s[i]));
            ++i;
            continue;
        }
        // A word: FNV-1a of its letters, placed above the Unicode range so it never equals a character.
        std::uint32_t h = 2166136261u;
        while (i < s.size() && isAsciiWordChar(s[i])) {
            h = (h ^ static_cast<std::uint32_t>(s[i])) * 16777619u;
            ++i;
        }
        // The result lies in 0x200000..0x7FFFFFFF, above every code point and within 31 bits, so
        // featureFactor's 0x7FFFFFFF mask on a pair's first token keeps it whole.
        tokens.push_back(0x200000u + h % 0x7FE00000u);
    }
    return tokens;
}

namespace {
// Hashed word tokens are far above every listed character, so they never count as function tokens.
bool isFunctionToken(Token t) {
    return std::find(std::begin(kFunctionChars), std::end(kFunctionChars), static_cast<char32_t>(t)) !=
           std::end(kFunctionChars);
}
} // namespace

// Bit 63 marks a pair whose first token sits in bits 32..62 and second in the low 32 bits. A pair
// of two function tokens weighs 0.25, one weighs 0.8, none 1.0; a single token weighs 0.25 when it
// is a function character, else 1.0.
double featureFactor(Feature f) {
    if (f >> 63) {
        const int function = isFunctionToken(static_cast<Token>((f >> 32) & 0x7FFFFFFF)) +
                             isFunctionToken(static_cast<Token>(f & 0xFFFFFFFF));
        return function == 2 ? 0.25 : function == 1 ? 0.8 : 1.0;
    }
    return isFunctionToken(static_cast<Token>(f)) ? 0.25 : 1.0;
}

// A single token is stored as its value with bit 63 clear, a pair with bit 63 set, so after
// sorting every single comes before every pair; sort plus unique makes the result a set, and n
// tokens give at most 2n - 1 features.
std::vector<Feature> matchFeatures(const std::vector<Token> &tokens) {
    std::vector<Feature> features;
    features.reserve(tokens.size() * 2);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        features.push_back(tokens[i]);
        if (i + 1 < tokens.size())
            features.push_back((Feature{1} << 63) | (Feature{tokens[i]} << 32) | tokens[i + 1]);
    }
    std::sort(features.begin(), features.end());
    features.erase(std::unique(features.begin(), features.end()), features.end());
    return features;
}

} // namespace qvo::knowledge
