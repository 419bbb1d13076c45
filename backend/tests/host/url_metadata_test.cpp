#include "host/url_metadata.hpp"

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "host/http_request.hpp"
#include "host/preview_scan.hpp"
#include "lib/regex.hpp"
#include "lib/text/lowercase.hpp"
#include "local_server.hpp"
#include "markdown/notes/html_entities.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using testing::LocalHttpServer;

// Needs no network: `url` is the address the body is said to come from, used for resolving
// relative addresses and as the fallback title.
std::string metadata_json(std::string_view url, std::string body) {
    auto metadata = extract_url_metadata(url, std::move(body));
    return metadata ? dump_json(to_json(*metadata)) : "error: " + metadata.error().message;
}

// Builds the expected JSON by joining text. The word "null" stands for a JSON null and stays
// unquoted; the title is always quoted. Nothing is escaped here, so a line break in an expected
// value has to be written as "\\n".
std::string answer(std::string_view title,
                   std::string_view description = "null",
                   std::string_view image = "null",
                   std::string_view url = "null") {
    const auto quoted = [](std::string_view value) {
        return value == "null" ? std::string(value) : "\"" + std::string(value) + "\"";
    };
    return R"({"title":")" + std::string(title) + R"(","description":)" + quoted(description) +
           R"(,"image":)" + quoted(image) + R"(,"url":)" + quoted(url) + "}";
}

TEST(UrlMetadataExtraction, ReadsMetaTagsTitleAndHostAsABrowserWould) {
    struct Case {
        const char* name;
        const char* url;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"upper-case tag and attributes, content case kept",
         "https://example.com/",
         R"(<META PROPERTY="OG:TITLE" CONTENT="X Marks">)",
         answer("X Marks")},
        {"the first non-empty value wins; empty and blank ones do not block",
         "https://example.com/",
         R"(<meta property="og:title" content=""><meta property="og:title" content="   ">)"
         R"(<meta property="og:title" content="Second"><meta property="og:title" content="Third">)",
         answer("Second")},
        {"one tag with name and property fills both keys",
         "https://example.com/",
         R"(<meta name="description" property="og:description" content="Both">)",
         answer("example.com", "Both")},
        {"twitter and plain description when og is missing",
         "https://example.com/",
         R"(<meta name="twitter:title" content="Tweet"><meta name="description" content="Plain">)",
         answer("Tweet", "Plain")},
        {"mixed quotes match, an unquoted value is not seen",
         "https://example.com/",
         R"(<meta property="og:title" content="Mixed'><meta property=og:description content=x>)",
         answer("Mixed")},
        {"'>' inside a value ends the tag",
         "https://example.com/",
         R"(<meta content="a>b" property="og:title"><title>Fallback</title>)",
         answer("Fallback")},
        {"the last content of a tag wins",
         "https://example.com/",
         R"(<meta property="og:title" content="One" content="Two">)",
         answer("Two")},
        {"references decoded, then white space trimmed",
         "https://example.com/",
         "<meta property=\"og:title\" content=\"  Tom &amp; Jerry \u3000\">"
         "<meta name=\"description\" content=\"  x  \">",
         answer("Tom & Jerry", "x")},
        {"a relative image resolves against the request's scheme and host",
         "https://example.com/p/q",
         R"(<meta property="og:image" content="/img/a.png"><meta property="og:url" content="r">)",
         answer("example.com", "null", "https://example.com/img/a.png", "https://example.com/p/r")},
        {"an absolute image is serialised",
         "https://example.com/p/q",
         R"(<meta name="twitter:image" content="https://cdn.example.org">)",
         answer("example.com", "null", "https://cdn.example.org/")},
        {"a value that does not resolve is answered as found",
         "https://example.com/",
         R"(<meta property="og:url" content="http://exa mple.com/">)",
         answer("example.com", "null", "null", "http://exa mple.com/")},
        {"only a title element",
         "https://example.com/",
         "<title>  Hello &#39;World&#39; </title>",
         answer("Hello 'World'")},
        {"a title over lines, its tag with attributes, an empty one skipped",
         "https://example.com/",
         "<TITLE lang=\"en\">\nTwo\nlines\n</TITLE>",
         answer("Two\\nlines")},
        {"an empty title falls back to the host without every www.",
         "https://WWW.www.Host.example/x",
         "<title> </title>",
         answer("host.example")},
        {"no metadata at all",
         "http://127.0.0.1:8080/",
         "plain text, <meta without end",
         answer("127.0.0.1")},
        {"legacy and numeric references, and a query kept in an attribute",
         "https://example.com/",
         "<meta property=\"og:title\" content=\"&copy 2024 &#x41;&#66&#0;&#x80;&notit;\">"
         "<meta property=\"og:url\" content=\"/s?a=1&copy=2&amp;b\">",
         answer("\u00a9 2024 AB\ufffd\u20ac&notit;",
                "null",
                "null",
                "https://example.com/s?a=1&copy=2&b")},
        {"invalid UTF-8 becomes U+FFFD",
         "https://example.com/",
         "<title>a\xff\xe2\x82z</title>",
         answer("a\ufffd\ufffdz")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(metadata_json(c.url, c.body), c.expected) << c.name;
    }
}

// The scanners against the expressions they stand for, run by the regex
// engine: every match with its groups, on text built to catch the edges.
std::string match_text(const RegexMatch* match) {
    // Prints a match as byte ranges: for "<title>x</title>" the text begins "0-16 7-8", the whole
    // match and then group 1. A group that took no part is written as "unset", so a difference in
    // the groups shows up as well as one in the offsets.
    if (match == nullptr) {
        return "none";
    }
    std::string out = std::to_string(match->start) + "-" + std::to_string(match->end);
    for (std::size_t group = 1; group <= RegexMatch::MAX_GROUPS; ++group) {
        out += match->has_group(group) ? " " + std::to_string(match->group_start(group)) + "-" +
                                             std::to_string(match->group_end(group))
                                       : " unset";
    }
    return out;
}

// The reference result. (?is) ignores case and lets "." match line breaks; the expressions are
// static because compiling them for thousands of texts would be slow.
std::string by_expressions(std::string_view text) {
    static const Regex tag(R"((?is)<meta\b[^>]*>)", "tag");
    static const Regex attribute(R"((?is)\b([a-zA-Z_:.-]+)\s*=\s*["']([^"']*)["'])", "attribute");
    static const Regex title(R"((?is)<title[^>]*>(.*?)</title>)", "title");
    const auto first_title = title.find(text);
    std::string out = "title " + match_text(first_title ? &*first_title : nullptr) + "\n";
    // Each search goes on where the last match ended. A match is never empty, so the loop always
    // moves forward.
    for (auto found = tag.find(text); found; found = tag.find(text, found->end)) {
        out += "tag " + match_text(&*found) + "\n";
        // Attributes are searched in the tag's own text, so their offsets count from its "<".
        // by_scanners() has to cut the tag the same way for the lines to agree.
        const std::string_view inside = text.substr(found->start, found->end - found->start);
        for (auto each = attribute.find(inside); each; each = attribute.find(inside, each->end)) {
            out += "  " + match_text(&*each) + "\n";
        }
    }
    return out;
}

// The same output, made with the scanners. next() answers null at the end, and a tag's match is
// used up before the next tag is asked for.
std::string by_scanners(std::string_view text) {
    const auto first_title = find_title_element(text);
    std::string out = "title " + match_text(first_title ? &*first_title : nullptr) + "\n";
    MetaTagScanner tags(text);
    for (const RegexMatch* found = tags.next(); found != nullptr; found = tags.next()) {
        out += "tag " + match_text(found) + "\n";
        MetaAttributeScanner attributes(text.substr(found->start, found->end - found->start));
        for (const RegexMatch* each = attributes.next(); each != nullptr;
             each = attributes.next()) {
            out += "  " + match_text(each) + "\n";
        }
    }
    return out;
}

TEST(PreviewScan, FindsExactlyWhatTheExpressionsMatch) {
    // No expected result is written down: the regex engine decides what is right. The second group
    // of texts covers \b after "<meta": "-" and ":" end the word, but "_" and the "d" of
    // "metadata" do not. U+212A and U+017F are there because Unicode case folding maps them to "k"
    // and "s", which matters to a case-blind [a-zA-Z].
    const std::string_view cases[] = {
        "",
        "<meta>",
        "<META NAME='a' CONTENT=\"b\">",
        "<metadata name=\"a\" content=\"b\"><meta-x a='1'><meta:y a='1'><meta_z a='1'>",
        "<meta\u00e9 a='1'><meta\u00a0a='1'><meta\u2028a='1'><meta1 a='1'>",
        "<meta a = \t\n'1' b\u00a0=\u3000\"2\" c\u0085='3' d\u180e='4'>",
        "<meta a=\"x' b='y\"><meta a='x b=\"y\" c='z'>",
        "<meta -a=\"1\" .b='2' :c='3' _d='4' a-b:c.d='5' 1e='6' 9='7' \u00e9f='8' \u00e9-g='9'>",
        "<meta \u212a='kelvin' \u017f='long s' a\u212ab\u017f='both' \u0130='i' \u0131='i'>",
        "<meta a=b='1' c= d='2' e='3 f=\"4\"' g=\"\">",
        "<meta a='1' b='no end",
        "<meta a=b=c=d='1'>",
        "<meta a   b='1' =='2' a=='3' a='4'='5'>",
        "<meta=\"1\"><meta x=\"1\"",
        "<meta x=\"1\" > > <meta>",
        "<title>x</title><title>y</title>",
        "<TiTlE a='>'>one</TITLE>",
        "<titles>a</title>",
        "<title>a</titl></title >b</title>",
        "<title>a<title>b</title>",
        "<title>never closed",
        "<title never opened",
        "<title>\n\u00e9\n</title>",
        "</title><title>x",
        "<meta property=\"og:title\" content=\"T\"><title>Fallback</title><meta name=x>",
    };
    for (const std::string_view text : cases) {
        EXPECT_EQ(by_scanners(text), by_expressions(text)) << text;
    }

    // Every pairing of a few pieces, so boundaries meet each other character.
    const std::string_view pieces[] = {
        "<meta",
        "<title",
        ">",
        "</title>",
        " ",
        "a",
        "1",
        "-",
        ":",
        "=",
        "'",
        "\"",
        "\u00e9",
        "\u00a0",
        "\u212a",
        "\u0300",
        "b=\"v\"",
        "\n",
    };
    // 18 pieces in three places make 5832 texts.
    for (const std::string_view first : pieces) {
        for (const std::string_view second : pieces) {
            for (const std::string_view third : pieces) {
                // The first and third piece also appear behind the tag, where a new tag or title
                // may begin. The "c='d'" after them shows whether a scanner finds its way back
                // after odd input.
                const std::string text = std::string("<meta ") + std::string(first) +
                                         std::string(second) + std::string(third) + "c='d'>" +
                                         std::string(first) + std::string(third) + ">";
                ASSERT_EQ(by_scanners(text), by_expressions(text)) << text;
            }
        }
    }

    // Each character as the one before a name, inside it and around its "=".
    for (char32_t code = 0x80; code <= 0x10FFFF; code += code < 0x3100 ? 1 : 0x61) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (code >= 0xD800 && code <= 0xDFFF) {
            continue;
        }
        std::string one;
        vellaris::text::append_utf8(one, code);
        std::string text = "<meta ";
        // For "é" this gives "<meta ébé=é'v'>".
        text.append(one).append("b").append(one).append("=").append(one).append("'v'>");
        ASSERT_EQ(by_scanners(text), by_expressions(text)) << static_cast<std::uint32_t>(code);
    }
}

TEST(PreviewScan, LongHostileTextsMatchAsTheExpressionsDo) {
    const auto repeated = [](std::string_view piece, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += piece;
        }
        return out;
    };
    // Thousands of openings without an end are the worst case for a scanner that searches to the
    // end of the text from each one, as the work then grows with the square of the length. Nothing
    // here measures time; the results have to agree, and a quadratic scan would show as a very
    // slow test.
    const std::string cases[] = {
        repeated("<title>x", 20'000) + "</title>",
        repeated("<title>x", 20'000),
        repeated("<meta", 20'000),
        repeated("<meta", 20'000) + ">",
        "<meta" + repeated(" a=\"b\"", 20'000) + ">",
        "<meta" + repeated(" a='b\"", 20'000) + ">",
        "<meta" + repeated(" \u00e9a=\"b\" a=b", 5'000) + ">",
        "<meta name=\"description\" content=\"" + std::string(100'000, 'a') + "\">",
    };
    for (const std::string& text : cases) {
        // Prints the first 40 bytes on failure, since some of these texts are over 100 kB long.
        EXPECT_EQ(by_scanners(text), by_expressions(text)) << text.substr(0, 40);
    }
}

TEST(UrlMetadataExtraction, AnswersTheParsersTextForAnAddressThatIsNotAbsolute) {
    EXPECT_EQ(metadata_json("example.com/page", ""), "error: relative URL without a base");
    EXPECT_EQ(metadata_json("/page", ""), "error: relative URL without a base");
    EXPECT_EQ(metadata_json("", ""), "error: relative URL without a base");
    // Only the start is compared here; the test does not fix the reason given.
    EXPECT_EQ(metadata_json("http://exa mple.com/", "").substr(0, 7), "error: ");
}

TEST(HtmlReferences, DecodeAsInTextOrInAnAttribute) {
    using markdown::HtmlTextKind;
    // The same input is decoded under both sets of rules, and the two results may differ.
    struct Case {
        const char* input;
        const char* content;
        const char* attribute;
    };
    // The sets differ for old names without a semicolon: before "=" or a letter they are decoded
    // in text but left alone in an attribute, so "&copy=1" in a query survives. In "&notit;" the
    // text rules take the longest known start, "&not", and keep "it;". Zero, surrogates and
    // numbers above 0x10FFFF become U+FFFD, even when the digits would overflow. Numbers from 0x80
    // to 0x9F are read as windows-1252, so 150 is an en dash, while 0x81 has no entry there and
    // stays.
    const Case cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry", "Tom & Jerry"},
        {"&lt;b&gt; &AMP &quot", "<b> & \"", "<b> & \""},
        {"&copy=1 &copyx", "\u00a9=1 \u00a9x", "&copy=1 &copyx"},
        {"&notin; &notit; &not", "\u2209 \u00acit; \u00ac", "\u2209 &notit; \u00ac"},
        {"&CounterClockwiseContourIntegral;", "\u2233", "\u2233"},
        {"&unknown; & &; &#; &#x; &#xZ",
         "&unknown; & &; &#; &#x; &#xZ",
         "&unknown; & &; &#; &#x; &#xZ"},
        {"&#65;&#x42;&#X43;&#68", "ABCD", "ABCD"},
        {"&#0;&#xD800;&#x110000;&#99999999999999;",
         "\ufffd\ufffd\ufffd\ufffd",
         "\ufffd\ufffd\ufffd\ufffd"},
        {"&#x80;&#x9F;&#x81;&#150;", "\u20ac\u0178\u0081\u2013", "\u20ac\u0178\u0081\u2013"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(markdown::decode_html_references(c.input, HtmlTextKind::Content), c.content)
            << c.input;
        EXPECT_EQ(markdown::decode_html_references(c.input, HtmlTextKind::AttributeValue),
                  c.attribute)
            << c.input;
    }
}

std::optional<std::string> judge(const char* text) {
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return refused_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return refused_address(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

TEST(RefusedAddress, RefusesThisMachineAndLocalNetworksOnly) {
    const char* refused[] = {
        "127.0.0.1",   "127.255.0.9",       "0.0.0.0",          "0.1.2.3",
        "10.0.0.1",    "172.16.0.1",        "172.31.255.255",   "192.168.1.1",
        "100.64.0.1",  "100.127.255.255",   "169.254.169.254",  "224.0.0.1",
        "239.1.1.1",   "240.0.0.1",         "255.255.255.255",  "::1",
        "::",          "fe80::1",           "febf::1",          "fc00::1",
        "fd00::1",     "ff02::1",           "::ffff:127.0.0.1", "::ffff:10.1.2.3",
        "::127.0.0.1", "::169.254.169.254",
    };
    for (const char* address : refused) {
        const auto judged = judge(address);
        ASSERT_TRUE(judged.has_value()) << address;
        char canonical[INET6_ADDRSTRLEN] = {};
        in6_addr parsed{};
        // An IPv6 address is named in inet_ntop's spelling, so the input goes through the same
        // conversion before the comparison. An IPv4 address comes back as it was written.
        if (::inet_pton(AF_INET6, address, &parsed) == 1) {
            ::inet_ntop(AF_INET6, &parsed, canonical, sizeof canonical);
            EXPECT_EQ(*judged, canonical);
        } else {
            EXPECT_EQ(*judged, address);
        }
    }
    const char* allowed[] = {
        "192.0.2.1",
        "8.8.8.8",
        "172.15.255.255",
        "172.32.0.1",
        "100.63.255.255",
        "100.128.0.1",
        "169.253.0.1",
        "223.255.255.255",
        "2001:db8::1",
        "2606:4700::1111",
        "fec0::1",
        "::ffff:8.8.8.8",
        "::8.8.8.8",
    };
    for (const char* address : allowed) {
        EXPECT_EQ(judge(address), std::nullopt) << address;
    }
}

TEST(HttpGet, ConnectsToThisMachineOnlyWhenEveryDestinationIsAllowed) {
    testing::TempDir folder;
    folder.write("page.html", "<title>Local</title>");
    // The tests of this file add 7 and 11 to the process id, so within one process they use
    // different ports.
    const int port = 40000 + static_cast<int>((::getpid() + 7) % 20000);
    const LocalHttpServer server(folder.path(), port);

    HttpGetRequest request;
    request.url = server.url("/page.html");
    // With the default destinations the loopback address is reached. This also proves that the
    // server is running, so the refusals below cannot come from a dead port.
    const auto open = http_get(request);
    ASSERT_TRUE(open) << open.error().message;
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(open->body, "<title>Local</title>");

    // Nothing else in the request changes, so the different outcome is due to this setting.
    request.destinations = Destinations::PublicOnly;
    const auto guarded = http_get(request);
    ASSERT_FALSE(guarded);
    EXPECT_EQ(guarded.error().message, "Refused to fetch a local or private address: 127.0.0.1");

    // The previews' own request is guarded whatever the caller does.
    const auto preview = fetch_url_metadata(server.url("/page.html"));
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message, "Refused to fetch a local or private address: 127.0.0.1");
}

TEST(HttpGet, CapsTheBodyAndFailsOnErrorStatusesWhenAsked) {
    testing::TempDir folder;
    folder.write("ten.txt", "0123456789");
    const int port = 40000 + static_cast<int>((::getpid() + 11) % 20000);
    const LocalHttpServer server(folder.path(), port);

    HttpGetRequest request;
    request.url = server.url("/ten.txt");
    // The body has ten bytes: a cap of 10 lets it through and a cap of 9 does not. The error is
    // the text the caller put in body_too_large.
    request.max_body = 10;
    request.body_too_large = "too large";
    EXPECT_TRUE(http_get(request));  // exactly the cap
    request.max_body = 9;
    EXPECT_EQ(http_get(request).error().message, "too large");

    // Raised again so that the server's error page, which is longer than 9 bytes, does not run
    // into the cap before its status can be seen.
    request.max_body = 1 << 20;
    request.url = server.url("/absent.txt");
    const auto missing = http_get(request);
    ASSERT_TRUE(missing);  // a status is the caller's to judge
    EXPECT_EQ(missing->status, 404);
    // The same answer now becomes an error that names the status and the address.
    request.fail_on_error_status = true;
    EXPECT_EQ(http_get(request).error().message,
              "HTTP status 404 for url (" + server.url("/absent.txt") + ")");

    request.url = server.url("/ten.txt").replace(0, 4, "ftp");
    request.destinations = Destinations::PublicOnly;
    EXPECT_NE(http_get(request).error().message.find("error sending request for url (ftp://"),
              std::string::npos);
}

}  // namespace
}  // namespace vellaris::host
