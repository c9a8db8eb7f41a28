// The lint in-process over a table of files, each also read by the wrapper for the cross-check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_lint.h"
#include "config_model.h"
#include "wrapper_read.h"
#include "test_cases.h"

namespace
{

using mldwtools::Diagnostic;

// A complete model entry block with valid values.
std::string Model(const std::string& name, const std::string& extra = "")
{
    return "model_path=" + name + "\nruntime=0\nin_width=8\nin_height=6\nout_width=4\nout_height=3\nchannel_order=1\n" +
           extra;
}

// "line:column severity kind" of every finding, in order.
std::vector<std::string> Findings(const std::vector<Diagnostic>& diagnostics)
{
    // Keeps the order the lint returned and drops no repeats, so comparing this list with the
    // expected one also catches findings that are swapped or reported twice.
    std::vector<std::string> findings;
    for (const Diagnostic& d : diagnostics)
    {
        findings.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " +
                           mldwtools::SeverityName(d.severity) + " " + d.kind);
    }
    return findings;
}

// The cases fill this in by position, so a field inserted between the others changes what the
// later values of every case mean.
struct LintCase
{
    const char*              name;
    // The bytes of the configuration themselves, not a path: the scan and the wrapper are both
    // given this string.
    std::string              file;
    // Passed to the lint, not to the scan or the wrapper. The two CRLF cases hold the same bytes:
    // without strict they give no finding, with it one cr-line-end warning.
    bool                     strict;
    std::vector<std::string> findings; // exactly these, in this order
    // Not looked at when findings is empty. When a case expects several findings, as
    // byte_order_mark does, the text has to come from the one listed first.
    std::string              message;  // a part of the first finding's message
};

using zuvtest::operator<<; // a case prints as its name

// Holds no state: each case is a test of its own that builds its model from its own bytes, so
// cases can be added, reordered or run singly.
class LintKinds : public ::testing::TestWithParam<LintCase>
{
};

// Each kind of finding at the byte that causes it, and nothing else: catches a lint that
// misses a case, points at the wrong line or column, or reports what the reader accepts. The
// wrapper reads the same bytes, and the scan has to agree with it.
TEST_P(LintKinds, ReportsExactlyTheseFindings)
{
    const LintCase&               c           = GetParam();
    // One scan serves both the lint and the cross-check, so the model shown to agree with the
    // wrapper is the very one the findings were drawn from.
    const mldwtools::ConfigModel  model       = mldwtools::ScanConfiguration(c.file);
    const std::vector<Diagnostic> diagnostics = mldwtools::LintConfiguration(model, {c.strict});

    EXPECT_EQ(Findings(diagnostics), c.findings);
    if (!c.findings.empty())
    {
        EXPECT_NE(diagnostics[0].message.find(c.message), std::string::npos) << diagnostics[0].message;
    }
    // Compared with an empty list rather than through empty(), so that a failure prints the
    // differences. A file on which the reader throws belongs here too: in conversion_fails the
    // scan has to foresee the same exception the wrapper reports, and then there is no difference
    // to list.
    EXPECT_EQ(mldwtools::CrossCheck(model, mldwtools::ReadBytesThroughWrapper(c.file)), std::vector<std::string>{});
}

std::string ManyModels(std::size_t count)
{
    std::string file;
    for (std::size_t i = 0; i < count; ++i)
    {
        file += Model("m" + std::to_string(i));
    }
    return file;
}

// The reader converts the value of a key it does not recognise as well, so cases about
// unrecognised keys give a number: version=3, Model_Path=5, and Model("7") behind the byte order
// mark. A word there would bring in a conversion failure. A misspelt key is reported at its first
// wrong byte: "in_widht" departs from "in_width" at byte 7, hence 8:7. In lone_carriage_return,
// in_height is given again on a line of its own because the one after the carriage return is part
// of in_width's value; without it the height would be missing too.
INSTANTIATE_TEST_SUITE_P(
    Config, LintKinds,
    ::testing::Values(
        LintCase{"clean", Model("/m/a.bin") + Model("/m/b.bin"), false, {}, ""},
        LintCase{"clean_with_quotes_and_brackets",
                 "model_path=\"/m/a.bin\"\n\"runtime\"=0\nin_width=[8]\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {},
                 ""},
        LintCase{"crlf_accepted",
                 "model_path=a\r\nin_width=8\r\nin_height=6\r\nout_width=4\r\nout_height=3\r\n",
                 false,
                 {},
                 ""},
        LintCase{"crlf_strict",
                 "model_path=a\r\nin_width=8\r\nin_height=6\r\nout_width=4\r\nout_height=3\r\n",
                 true,
                 {"1:13 warning cr-line-end"},
                 "5 lines"},
        LintCase{"byte_order_mark",
                 "\xEF\xBB\xBF" + Model("7"),
                 false,
                 {"1:1 error bom", "1:1 error no-model-path"},
                 "so \"model_path\" on line 1 is not recognised"},
        LintCase{"unknown_key", Model("a", "version=3\n"), false, {"8:1 error unknown-key"}, "\"version\""},
        LintCase{"key_letter_case",
                 Model("a", "In_Width=640\n"),
                 false,
                 {"8:1 error near-miss-key"},
                 "keys are case-sensitive"},
        LintCase{"blank_before_equals",
                 Model("a", "in_width =640\n"),
                 false,
                 {"8:9 error near-miss-key"},
                 "the blank before \"=\" is part of the key"},
        LintCase{"blank_before_key",
                 Model("a", " in_width=640\n"),
                 false,
                 {"8:1 error near-miss-key"},
                 "did you mean \"in_width\"?"},
        LintCase{
            "key_typo", Model("a", "in_widht=640\n"), false, {"8:7 error near-miss-key"}, "did you mean \"in_width\"?"},
        LintCase{"key_typo_column_is_the_slip",
                 Model("a", "chanel_order=1\n"),
                 false,
                 {"8:5 error near-miss-key"},
                 "did you mean \"channel_order\"?"},
        LintCase{"key_in_single_quotes",
                 Model("a", "'in_width'=640\n"),
                 false,
                 {"8:1 error near-miss-key"},
                 "not ' or typographic quotes"},
        LintCase{"quote_left_open_in_key",
                 "model_path=a\n\"in_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:1 warning near-miss-key"},
                 "quote left open"},
        LintCase{"model_path_near_miss",
                 Model("a") + "Model_Path=5\n",
                 false,
                 {"8:1 error near-miss-key"},
                 "no new model starts here"},
        LintCase{"empty_key", Model("a", "=5\n"), false, {"8:1 error empty-key"}, "empty key"},
        LintCase{"before_first_model",
                 "in_width=640\n" + Model("a"),
                 false,
                 {"1:1 error before-first-model"},
                 "the setting is lost"},
        LintCase{"no_model_path",
                 "in_width=8\nin_height=6\n",
                 false,
                 {"1:1 error no-model-path"},
                 "one record with an empty model name"},
        LintCase{"empty_file", "", false, {"1:1 error no-model-path"}, "empty file"},
        LintCase{"line_without_equals",
                 Model("a") + "junk\nruntime=1\n",
                 false,
                 {"8:1 error line-without-equals"},
                 "\"junkruntime\""},
        LintCase{"line_of_blanks",
                 Model("a") + "  \nruntime=1\n",
                 false,
                 {"8:1 error line-without-equals"},
                 "joins the key of the entry on line 9"},
        LintCase{"blank_lines_are_fine", Model("a") + "\n\n\r\n" + Model("b"), false, {}, ""},
        LintCase{
            "text_dropped_at_end", Model("a") + "runtime", false, {"8:1 warning dropped-at-end"}, "text without \"=\""},
        LintCase{"key_dropped_at_end",
                 Model("a") + "runtime=",
                 false,
                 {"8:1 warning dropped-at-end"},
                 "no value and no line feed"},
        LintCase{"trailing_text",
                 "model_path=a\nin_width=640px\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:13 warning trailing-text"},
                 "text \"px\" after the number"},
        LintCase{"trailing_blank",
                 "model_path=a\nin_width=8 \nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:11 warning trailing-text"},
                 "trailing blank"},
        LintCase{"plus_sign",
                 "model_path=a\nin_width=+8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:10 warning sign"},
                 "sign '+'"},
        LintCase{"blank_before_number",
                 "model_path=a\nin_width= 8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:10 warning blank-in-number"},
                 "blank before the number"},
        LintCase{"hexadecimal",
                 "model_path=a\nin_width=0x10\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:10 error hex-number"},
                 "reads as 0: the reader converts decimal digits only; in_width 0 is not positive"},
        LintCase{"decimal_below_one",
                 "model_path=a\nin_width=0.5\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:11 error decimal-number"},
                 "reads as 0: the reader converts whole numbers only, up to the '.'; in_width 0"},
        LintCase{"decimal_point",
                 "model_path=a\nin_width=8.5\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:11 error decimal-number"},
                 "reads as 8"},
        LintCase{"runtime_out_of_range",
                 "model_path=a\nruntime=7\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:9 error runtime-range"},
                 "runtime 7"},
        LintCase{"channel_order_negative",
                 "model_path=a\nchannel_order=-1\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:15 error channel-order-range"},
                 "channel_order -1"},
        LintCase{"dimension_zero",
                 "model_path=a\nin_width=0\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:10 error dimension-not-positive"},
                 "in_width 0 is not positive"},
        LintCase{"dimension_missing",
                 "model_path=a\nin_width=8\nin_height=6\nout_width=4\n",
                 false,
                 {"1:1 error dimension-not-positive"},
                 "sets no out_height"},
        LintCase{"duplicate_model",
                 Model("a") + Model("a"),
                 false,
                 {"8:12 error duplicate-model"},
                 "only the first gets a context"},
        LintCase{
            "duplicate_key", Model("a", "runtime=2\n"), false, {"8:1 warning duplicate-key"}, "the later value 2 wins"},
        LintCase{"lone_carriage_return",
                 "model_path=a\nin_width=8\rin_height=6\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"2:11 error lone-cr", "2:12 warning trailing-text"},
                 "does not end the line"},
        LintCase{"model_name_blank",
                 "model_path= a\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"1:12 warning model-name-blank"},
                 "starts with a blank"},
        LintCase{"model_name_loses_brackets",
                 "model_path=/m/a[2].bin\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"1:16 warning model-name-cleaned"},
                 "it reads \"/m/a2.bin\""},
        LintCase{"empty_model_name",
                 "model_path=\nin_width=8\nin_height=6\nout_width=4\nout_height=3\n",
                 false,
                 {"1:12 warning empty-model-name"},
                 "empty model name"},
        LintCase{"conversion_fails",
                 Model("a", "in_width=wide\n"),
                 false,
                 {"8:10 error conversion-failure"},
                 "std::invalid_argument"},
        LintCase{
            "too_many_models", ManyModels(256), false, {"1786:1 error too-many-models"}, "only the first 255 models"}),
    zuvtest::CaseName());

// Adds up the message texts alone, without position, severity or kind, since the messages are the
// part that can quote the file and so grow with it.
std::size_t MessageBytes(const std::string& file)
{
    std::size_t bytes = 0;
    // The scanned model is a temporary that, before C++23, is gone when the loop body first runs,
    // so the diagnostics must not refer into it.
    for (const Diagnostic& d : mldwtools::LintConfiguration(mldwtools::ScanConfiguration(file), {}))
    {
        bytes += d.message.size();
    }
    return bytes;
}

// Each line without "=" is reported with the key it joins; catches findings that quote that
// whole key, whose output grows with the square of the file (150 KB of notes printed 300 MB).
TEST(LintOutput, GrowsLinearlyWithTheFile)
{
    std::string notes;
    // Stops at the first size of 150,000 or more, after roughly 4,100 lines of about 36 bytes. The
    // running size makes each line different, and none holds "=", so all of them pile up in front
    // of the next entry's key.
    while (notes.size() < 150000)
    {
        notes += "a note about the models, line " + std::to_string(notes.size()) + "\n";
    }
    const std::string file = notes + "runtime=1\n";
    // The limit is about 3 MB, some 700 bytes for each note line. That leaves room for a full
    // sentence with excerpts, while quoting the joined key on every line would take hundreds of
    // megabytes.
    EXPECT_LT(MessageBytes(file), 20 * file.size());
    // The same notes now follow a model whose name is 100,000 bytes long and run into a second
    // model_path. This also catches a message that repeats the current model's name for each note
    // line, which would come to about 400 MB against a limit near 5 MB.
    EXPECT_LT(MessageBytes("model_path=" + std::string(100000, 'x') + "\nin_width=1\n" + notes + "model_path=b\n"),
              20 * (file.size() + 100000));
}

// A long key is quoted as a marked excerpt: its first bytes, "..." and its length.
TEST(LintOutput, LongKeysAreExcerpts)
{
    // A short key comes back whole, in quotes and without a length.
    EXPECT_EQ(mldwtools::Excerpt("in_width"), "\"in_width\"");
    // The dots and the length stand outside the closing quote, so they cannot be taken for bytes
    // of the key. The length is that of the whole key, 100, not of the 60 bytes left out.
    EXPECT_EQ(mldwtools::Excerpt(std::string(100, 'k')), "\"" + std::string(40, 'k') + "\"... (100 bytes)");
}

} // namespace
