#!/usr/bin/env python3
"""Builds the C++ string tables of AppL10n from texts/<language>.txt and links.txt.

The build runs this on every change of a text file; it refuses (exit 1, one line per
problem) a table in which a language lacks a key, has a key English does not know,
drops or invents a placeholder, or misses a plural form, so nothing can be missing at
run time.
"""

import argparse
import os
import re
import sys

LANGUAGES = ["en", "es", "hi", "id", "pt", "vi", "zh"]
FORMS = ["zero", "one", "other"]
KINDS = {"text": "const QString&", "int": "qint64", "any": "const QVariant&"}
PLACEHOLDER = re.compile(r"\{(\w+)\}")
# Members of AppL10n that no key may take the name of.
RESERVED = {"tableLanguage", "localeName", "text", "format", "plural"}
IDENT = re.compile(r"^[a-z][A-Za-z0-9]*$")
SIGNATURE = re.compile(r"^([a-z][A-Za-z0-9]*)(?:\((.*)\))?$")
# Arguments travel through the compiled tables as these control characters.
FIRST_ARG_CHAR = 1
MAX_ARGS = 8


class TableError(Exception):
    pass


class Key:
    def __init__(self, name, args, plural, line):
        self.name = name
        self.args = args  # list of (name, kind)
        self.plural = plural
        self.line = line
        self.same_as = None


def parse_file(path, with_signatures):
    """Returns [(name, args or None, {form: text}, line)] in file order."""
    entries = []
    errors = []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            where = f"{os.path.basename(path)}:{number}"
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith(" "):
                form, sep, text = line.strip().partition(" = ")
                if current is None or not sep:
                    errors.append(f"{where}: a plural form line must follow its key")
                    continue
                if form not in FORMS:
                    errors.append(f"{where}: unknown plural form '{form}'")
                    continue
                if form in current[2]:
                    errors.append(f"{where}: form '{form}' given twice")
                current[2][form] = (text, where)
                continue
            head, sep, text = line.partition(" = ")
            if not sep and line.endswith(" ="):
                head, sep, text = line[:-2], " =", ""
            m = SIGNATURE.match(head.strip())
            if not m:
                errors.append(f"{where}: cannot read key '{head}'")
                current = None
                continue
            name, arglist = m.group(1), m.group(2)
            args = None
            if arglist is not None:
                if not with_signatures:
                    errors.append(f"{where}: '{name}': arguments are declared in en.txt only")
                args = []
                for part in [p.strip() for p in arglist.split(",") if p.strip()]:
                    an, _, kind = [x.strip() for x in part.partition(":")]
                    if not IDENT.match(an) or kind not in KINDS:
                        errors.append(f"{where}: '{name}': bad argument '{part}'")
                        continue
                    args.append((an, kind))
            forms = {}
            if sep:
                forms["other"] = (text, where)
                current = None
            entry = (name, args, forms, where, bool(sep))
            entries.append(entry)
            if not sep:
                current = entry
    return entries, errors


def check_text(text, where, key, allowed, errors):
    if not text:
        errors.append(f"{where}: '{key}' has an empty text")
        return set()
    if text != text.strip():
        errors.append(f"{where}: '{key}' has blanks at its start or end")
    stripped = PLACEHOLDER.sub("", text)
    if "{" in stripped or "}" in stripped:
        errors.append(f"{where}: '{key}' has a stray brace")
    if any(ord(c) < 32 for c in text):
        errors.append(f"{where}: '{key}' has a control character")
    used = PLACEHOLDER.findall(text)
    for u in used:
        if u not in allowed:
            errors.append(f"{where}: '{key}' uses unknown placeholder {{{u}}}")
    return set(used)


def load(texts_dir, links_path):
    errors = []
    en_entries, errs = parse_file(os.path.join(texts_dir, "en.txt"), True)
    errors += errs
    keys = {}
    order = []
    english = {}
    for name, args, forms, where, plain in en_entries:
        if name in keys:
            errors.append(f"{where}: '{name}' defined twice")
            continue
        if name in RESERVED:
            errors.append(f"{where}: '{name}' is a member name of AppL10n")
        args = args or []
        plural = not plain
        if plural and (len(args) != 1 or args[0][1] != "int"):
            errors.append(f"{where}: plural key '{name}' needs exactly one int argument")
        if len(args) > MAX_ARGS:
            errors.append(f"{where}: '{name}' has more than {MAX_ARGS} arguments")
        if plural and "other" not in forms:
            errors.append(f"{where}: plural key '{name}' lacks its 'other' form")
        keys[name] = Key(name, args, plural, where)
        order.append(name)
        english[name] = forms

    aliases = []
    with open(links_path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            parts = raw.split("#", 1)[0].split()
            where = f"links.txt:{number}"
            if not parts:
                continue
            if len(parts) != 3 or parts[0] not in ("same-as", "alias"):
                errors.append(f"{where}: expected 'same-as <key> <other>' or 'alias <name> <key>'")
                continue
            verb, a, b = parts
            if verb == "same-as":
                if a not in keys or b not in keys:
                    errors.append(f"{where}: unknown key in '{raw.strip()}'")
                    continue
                if keys[a].args != keys[b].args or keys[a].plural != keys[b].plural:
                    errors.append(f"{where}: '{a}' and '{b}' take different arguments")
                keys[a].same_as = b
            else:
                if b not in keys or a in keys or a in RESERVED:
                    errors.append(f"{where}: bad alias '{raw.strip()}'")
                    continue
                aliases.append((a, b))
    for k in keys.values():
        if k.same_as and keys[k.same_as].same_as:
            errors.append(f"links.txt: '{k.name}' links to '{k.same_as}', which links on")

    tables = {"en": english}
    for lang in LANGUAGES[1:]:
        path = os.path.join(texts_dir, f"{lang}.txt")
        if not os.path.exists(path):
            errors.append(f"{lang}.txt: missing")
            continue
        entries, errs = parse_file(path, False)
        errors += errs
        table = {}
        for name, _args, forms, where, plain in entries:
            if name not in keys:
                errors.append(f"{where}: '{name}' is not a key of en.txt")
                continue
            if keys[name].same_as:
                errors.append(f"{where}: '{name}' takes the texts of '{keys[name].same_as}'")
                continue
            if name in table:
                errors.append(f"{where}: '{name}' defined twice")
                continue
            if keys[name].plural == plain:
                errors.append(f"{where}: '{name}' must be {'plural' if keys[name].plural else 'plain'}")
            table[name] = forms
        for name in order:
            if name not in table and not keys[name].same_as:
                errors.append(f"{lang}.txt: '{name}' has no text")
        for name in order:
            if keys[name].same_as and keys[name].same_as in table:
                table[name] = table[keys[name].same_as]
        tables[lang] = table

    # Placeholders: each form carries those of the English form of the same name, or of
    # the English "other" form where English has no such form.
    for lang, table in tables.items():
        for name, forms in table.items():
            key = keys[name]
            allowed = {a for a, _ in key.args}
            for form, (text, where) in forms.items():
                used = check_text(text, where, name, allowed, errors)
                if lang == "en":
                    if not key.plural and used != allowed:
                        errors.append(f"{where}: '{name}' must use each argument: {sorted(allowed)}")
                    continue
                en_forms = english[name]
                ref_form = form if form in en_forms else "other"
                ref = set(PLACEHOLDER.findall(en_forms.get(ref_form, ("", ""))[0]))
                if used != ref:
                    errors.append(
                        f"{where}: '{name}' ({lang}, {form}) has placeholders {sorted(used)}, "
                        f"English has {sorted(ref)}")
    return keys, order, aliases, tables, errors


def cpp_literal(text, args):
    index = {a: i for i, (a, _) in enumerate(args)}
    out = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        out.append(escape(text[pos:m.start()]))
        out.append("\\%03o" % (FIRST_ARG_CHAR + index[m.group(1)]))
        pos = m.end()
    out.append(escape(text[pos:]))
    return 'u"' + "".join(out) + '"'


def escape(s):
    return s.replace("\\", "\\\\").replace('"', '\\"').replace("?", "\\?")


def accessor(key, target=None):
    target = target or key.name
    params = ", ".join(f"{KINDS[k]} {a}" for a, k in key.args)
    def as_text(a, k):
        return {"text": a, "int": f"QString::number({a})", "any": f"{a}.toString()"}[k]
    if not key.args:
        body = f"return text(L10nKey::{target});"
    elif key.plural:
        a, k = key.args[0]
        body = f"return plural(L10nKey::{target}, {a}, {{{as_text(a, k)}}});"
    else:
        joined = ", ".join(as_text(a, k) for a, k in key.args)
        body = f"return format(L10nKey::{target}, {{{joined}}});"
    return f"  QString {key.name}({params}) const {{ {body} }}"


def generate_header(keys, order, aliases):
    lines = [
        "// Generated by gen_l10n.py from the files in texts/; edit those, not this file.",
        "#pragma once",
        "",
        "#include <QString>",
        "#include <QVariant>",
        "",
        "#include <initializer_list>",
        "",
        '#include "l10n/l10n_language.h"',
        "",
        "// One value per key of the string table, in the order of en.txt.",
        "enum class L10nKey : int {",
    ]
    lines += [f"  {name}," for name in order]
    lines += [
        "};",
        f"inline constexpr int kL10nKeyCount = {len(order)};",
        "",
        "// The texts of one key in one language; a form the key does not define is null.",
        "// Arguments stand in the texts as the characters U+0001 (first) to U+0008.",
        "struct L10nEntry {",
        "  const char16_t* zero;",
        "  const char16_t* one;",
        "  const char16_t* other;",
        "};",
        "",
        "struct L10nKeyInfo {",
        "  const char* name;",
        "  int argCount;",
        "  const char* const* argNames;",
        "  bool plural;",
        "};",
        "",
        "const L10nKeyInfo& l10nKeyInfo(L10nKey key);",
        "const L10nEntry& l10nEntry(L10nLanguage language, L10nKey key);",
        "",
        "// Every text the app shows, in one of the seven languages. A cheap immutable value:",
        "// copy it freely; switching the language means taking a new one.",
        "class AppL10n {",
        " public:",
        "  explicit AppL10n(L10nLanguage language) : _language(language) {}",
        "",
        "  L10nLanguage tableLanguage() const { return _language; }",
        "  // One of \"en\", \"es\", \"hi\", \"id\", \"pt\", \"vi\", \"zh\".",
        "  QString localeName() const { return languageCodeOf(_language); }",
        "",
    ]
    lines += [accessor(keys[name]) for name in order]
    lines += ["", "  // Other names of keys, kept for the callers that use them."]
    lines += [accessor(Key(a, keys[b].args, keys[b].plural, ""), b) for a, b in aliases]
    lines += [
        "",
        " private:",
        "  QString text(L10nKey key) const;",
        "  QString format(L10nKey key, std::initializer_list<QString> args) const;",
        "  QString plural(L10nKey key, qint64 count, std::initializer_list<QString> args) const;",
        "",
        "  L10nLanguage _language;",
        "};",
        "",
    ]
    names = {"en": "En", "es": "Es", "hi": "Hi", "id": "Id", "pt": "Pt", "vi": "Vi", "zh": "Zh"}
    for lang in LANGUAGES:
        lines.append(f"class AppL10n{names[lang]} final : public AppL10n {{")
        lines.append(" public:")
        lines.append(f"  AppL10n{names[lang]}() : AppL10n(L10nLanguage::{lang}) {{}}")
        lines.append("};")
    return "\n".join(lines) + "\n"


def generate_tables(keys, order, tables):
    lines = [
        "// Generated by gen_l10n.py from the files in texts/; edit those, not this file.",
        '#include "l10n/app_l10n.h"',
        "",
        "namespace {",
        "",
    ]
    for name in order:
        key = keys[name]
        if key.args:
            names = ", ".join(f'"{a}"' for a, _ in key.args)
            lines.append(f"constexpr const char* kArgs_{name}[] = {{{names}}};")
    lines += ["", "constexpr L10nKeyInfo kKeyInfos[] = {"]
    for name in order:
        key = keys[name]
        argnames = f"kArgs_{name}" if key.args else "nullptr"
        plural = "true" if key.plural else "false"
        lines.append(f'    {{"{name}", {len(key.args)}, {argnames}, {plural}}},')
    lines += ["};", ""]
    for lang in LANGUAGES:
        lines.append(f"constexpr L10nEntry kTexts_{lang}[] = {{")
        for name in order:
            forms = tables[lang][name]
            cells = []
            for form in FORMS:
                cells.append(cpp_literal(forms[form][0], keys[name].args) if form in forms else "nullptr")
            lines.append(f"    {{{', '.join(cells)}}},  // {name}")
        lines += ["};", ""]
    lines += [
        "constexpr const L10nEntry* kTables[] = {"
        + ", ".join(f"kTexts_{lang}" for lang in LANGUAGES) + "};",
        "",
        "}  // namespace",
        "",
        "const L10nKeyInfo& l10nKeyInfo(L10nKey key) { return kKeyInfos[static_cast<int>(key)]; }",
        "",
        "const L10nEntry& l10nEntry(L10nLanguage language, L10nKey key) {",
        "  return kTables[static_cast<int>(language)][static_cast<int>(key)];",
        "}",
    ]
    return "\n".join(lines) + "\n"


def write_if_changed(path, content):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--texts", required=True, help="folder of <language>.txt files")
    parser.add_argument("--links", required=True, help="links.txt")
    parser.add_argument("--out", help="folder for app_l10n.h and app_l10n_tables.cpp")
    parser.add_argument("--stats", action="store_true", help="print key counts and stop")
    opts = parser.parse_args()
    keys, order, aliases, tables, errors = load(opts.texts, opts.links)
    if errors:
        for e in errors:
            print(f"l10n: {e}", file=sys.stderr)
        return 1
    if opts.stats:
        with_args = sum(1 for k in keys.values() if k.args)
        plural = sum(1 for k in keys.values() if k.plural)
        own = sum(1 for k in keys.values() if not k.same_as)
        print(f"keys {len(order)} (plain {len(order) - with_args}, with arguments {with_args}, "
              f"plural {plural}); own rows per language {own}; aliases {len(aliases)}")
        return 0
    os.makedirs(opts.out, exist_ok=True)
    write_if_changed(os.path.join(opts.out, "app_l10n.h"), generate_header(keys, order, aliases))
    write_if_changed(os.path.join(opts.out, "app_l10n_tables.cpp"), generate_tables(keys, order, tables))
    return 0


if __name__ == "__main__":
    sys.exit(main())
