#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QTranslator>

#include <utility>

namespace nimbrel::test {

// A translation of one context from a table of source texts, installed for its lifetime: texts
// of other contexts and source texts not in the table stay untranslated, as with a real
// translation that lacks them.
class TableTranslator final : public QTranslator {
public:
    TableTranslator(QByteArray context, QHash<QByteArray, QString> texts)
        : m_context(std::move(context)), m_texts(std::move(texts)) {
        QCoreApplication::installTranslator(this);
    }
    ~TableTranslator() override { QCoreApplication::removeTranslator(this); }
    TableTranslator(const TableTranslator&) = delete;
    TableTranslator& operator=(const TableTranslator&) = delete;

    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override {
        if (context != m_context)
            return {};
        return m_texts.value(QByteArray(sourceText));
    }
    bool isEmpty() const override { return false; }

private:
    QByteArray m_context;
    QHash<QByteArray, QString> m_texts;
};

} // namespace nimbrel::test
