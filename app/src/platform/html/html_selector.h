#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class HtmlNode;

// A CSS selector list of the few forms the mail code needs, matched against
// one element at a time:
//
//     div            type (any namespace; "*" for any element)
//     .gmail_quote   class (one token of the class attribute, case-sensitive)
//     [data-x]       attribute present
//     [type=text]    attribute equal      (value quoted or not)
//     [class*="sig"] attribute contains
//     a[href], p, li compounds and comma-separated lists
//
// Attribute values compare as in an HTML document: case-sensitively, except
// the attributes HTML lists as case-insensitive (type, rel, http-equiv, ...)
// on HTML elements. Combinators and pseudo-classes are not supported: such a
// selector is invalid and matches nothing.
class HtmlSelector
{
public:
    explicit HtmlSelector(QStringView text);

    bool isValid() const { return m_valid; }
    bool matches(const HtmlNode& element) const;

private:
    struct AttributeTest
    {
        enum class Op { Exists, Equals, Contains };
        QString name;
        Op op = Op::Exists;
        QString value;
        bool htmlCaseInsensitive = false;
    };
    struct Compound
    {
        QString type;  // empty: any element
        QStringList classes;
        std::vector<AttributeTest> attributes;
    };

    bool parse(QStringView text);
    static bool matchesCompound(const Compound& compound, const HtmlNode& element);

    std::vector<Compound> m_alternatives;
    bool m_valid = false;
};
