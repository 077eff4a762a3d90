#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/URL.h"

namespace {

using platform::URL;

URL parsed(const std::string& text) {
    std::optional<URL> url = URL::parse(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(*URL::parse("invalid:"));
}

TEST(URL, FileURLsAreEncodedAndDirectoriesEndInASlash) {
    struct Case {
        std::string path;
        bool isDirectory;
        std::string text;
        std::string decodedPath;
        std::string lastComponent;
    };
    const Case cases[] = {
        {"/tmp/ABC", true, "file:///tmp/ABC/", "/tmp/ABC", "ABC"},
        {"/tmp/ABC/", false, "file:///tmp/ABC/", "/tmp/ABC", "ABC"},
        {"/tmp/a b", false, "file:///tmp/a%20b", "/tmp/a b", "a b"},
        {"/tmp/x#y?z%", false, "file:///tmp/x%23y%3Fz%25", "/tmp/x#y?z%", "x#y?z%"},
        {"/tmp/\xC3\xA9t\xC3\xA9", false, "file:///tmp/%C3%A9t%C3%A9", "/tmp/\xC3\xA9t\xC3\xA9",
         "\xC3\xA9t\xC3\xA9"},
        {"/tmp/Foo.app", true, "file:///tmp/Foo.app/", "/tmp/Foo.app", "Foo.app"},
        {"/", true, "file:///", "/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        URL url = URL::fileURL(c.path, c.isDirectory);
        EXPECT_EQ(url.absoluteString(), c.text);
        EXPECT_EQ(url.path(), c.decodedPath);
        EXPECT_EQ(url.lastPathComponent(), c.lastComponent);
        EXPECT_TRUE(url.isFileURL());
        EXPECT_EQ(url.scheme(), "file");
        EXPECT_EQ(url.host(), "");
        EXPECT_EQ(url.hasDirectoryPath(), c.text.back() == '/');
        // What fileURL writes, parse takes back unchanged.
        EXPECT_EQ(URL::parse(url.absoluteString()), url);
    }
}

TEST(URL, RelativeFilePathsResolveAgainstTheWorkingDirectory) {
    URL url = URL::fileURL("some dir/file.txt");
    EXPECT_EQ(url, URL::fileURL(std::filesystem::current_path() / "some dir/file.txt"));
    EXPECT_EQ(url.path(), (std::filesystem::current_path() / "some dir/file.txt").string());
}

TEST(URL, ParseAcceptsAbsoluteURLsAndKeepsTheirText) {
    struct Case {
        std::string text;
        std::string scheme;
        std::string host;
        std::string path;
        bool isFile;
    };
    const Case cases[] = {
        {"https://example.com/a/b?q=1#top", "https", "example.com", "/a/b", false},
        {"https://example.com", "https", "example.com", "", false},
        {"HTTPS://Example.COM/", "HTTPS", "Example.COM", "/", false},
        {"http://127.0.0.1:8443/x/cv-latest-mac.json", "http", "127.0.0.1", "/x/cv-latest-mac.json",
         false},
        {"https://[::1]:443/file.zip", "https", "::1", "/file.zip", false},
        {"https://user:secret@host.example/", "https", "host.example", "/", false},
        {"https://example.com//cv-latest-mac.json", "https", "example.com", "//cv-latest-mac.json",
         false},
        {"https://example.com/a%20b", "https", "example.com", "/a b", false},
        {"file:///tmp/x/", "file", "", "/tmp/x", true},
        {"file://localhost/tmp/x", "file", "", "/tmp/x", true},
        {"ftp://files.example/pub", "ftp", "files.example", "/pub", false},
        {"mailto:someone@example.com", "mailto", "", "someone@example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<URL> url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->isFileURL(), c.isFile);
    }
}

TEST(URL, ParseRejectsWhatIsNotAnAbsoluteURL) {
    const std::string rejected[] = {
        "",
        "example.com/file.zip",
        "/tmp/file.zip",
        "://example.com/",
        "1https://example.com/",
        "ht tp://example.com/",
        "https://",
        "https:///file.zip",
        "https:example.com/file.zip",
        "http://:80/",
        "https://example.com:80a/",
        "https://example.com/a b",
        " https://example.com/",
        "https://example.com/\t",
        "https://example.com/\n",
        std::string("https://example.com/\0", 21),
        "https://example.com/\x7F",
        "https://example.com/\xC3\xA9",
        "https://example.com/%zz",
        "https://example.com/%4",
        "https://example.com/{x}",
        "https://example.com/a|b",
        "https://example.com/\"x\"",
    };
    for (const std::string& text : rejected) {
        EXPECT_FALSE(URL::parse(text)) << '"' << text << '"';
    }
}

TEST(URL, AppendingPathComponents) {
    struct Case {
        std::string base;
        std::string component;
        bool isDirectory;
        std::string expected;
    };
    const Case cases[] = {
        {"file:///tmp/", "x.zip", false, "file:///tmp/x.zip"},
        {"file:///tmp", "x.zip", false, "file:///tmp/x.zip"},
        {"file:///tmp/", "1F2E3D4C-0000-4000-8000-000000000000", true,
         "file:///tmp/1F2E3D4C-0000-4000-8000-000000000000/"},
        {"file:///tmp/run/", "dir/nested/file.zip", false, "file:///tmp/run/dir/nested/file.zip"},
        {"file:///tmp/run/", "/leading", false, "file:///tmp/run/leading"},
        {"file:///tmp/run/", "a b#c?d", false, "file:///tmp/run/a%20b%23c%3Fd"},
        {"file:///tmp/run/", "Foo.app", true, "file:///tmp/run/Foo.app/"},
        {"https://example.com", "x", false, "https://example.com/x"},
        {"https://example.com/base?q=1#f", "x", false, "https://example.com/base/x?q=1#f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.component);
        URL url = parsed(c.base).appendingPathComponent(c.component, c.isDirectory);
        EXPECT_EQ(url.absoluteString(), c.expected);
        EXPECT_EQ(url.hasDirectoryPath(), c.isDirectory);
    }
    URL nested = URL::fileURL("/tmp/run", true).appendingPathComponent("dir/file name.zip");
    EXPECT_EQ(nested.path(), "/tmp/run/dir/file name.zip");
    EXPECT_EQ(nested.lastPathComponent(), "file name.zip");
    EXPECT_EQ(nested.deletingLastPathComponent().path(), "/tmp/run/dir");
}

TEST(URL, DeletingTheLastPathComponentGivesTheParentDirectory) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"file:///tmp/run/x.zip", "file:///tmp/run/"},
        {"file:///tmp/run/Foo.app/", "file:///tmp/run/"},
        {"file:///tmp/", "file:///"},
        {"file:///", "file:///"},
        {"https://example.com/a/b?q=1", "https://example.com/a/?q=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        URL parent = parsed(c.url).deletingLastPathComponent();
        EXPECT_EQ(parent.absoluteString(), c.expected);
        EXPECT_TRUE(parent.hasDirectoryPath());
    }
}

}  // namespace
