"""What messages/kelm.toml says of each function, written out where a
reader looks for it.  A function's [function.doc] table is its two or
three lines, written once: what it sends or reads (what), who owns what it
takes or hands over (owner), and its results in words (results; a
request's are written from its results list, each code's condition in
when).  From them, and from the registry's [[page]] list:
    include/kelmapi.h      each page's region "declarations PAGE": the
                           functions' tagged comments and declarations;
                           the region "sent": which results mean that a
                           request was sent
    include/kelmapi.hpp    the region "sent": detail::X_sent(r), each
                           request's rule, which the wrappers return
    tools/kelmctl/sent.inc the same rules for kelmctl encode's report
    docs/man/PAGE.3        the region "synopsis" (NAME and SYNOPSIS, the
                           header's inline functions of the page's layouts
                           and its also list among them), in DESCRIPTION
                           the region "functions" and in RETURN VALUE the
                           region "results"
    docs/man/libkelmapi.3  the region "sent", as the header's
    README.md, docs/man/*  the version of the region "find_package"
                           (find_package()) and of each page's "title"
                           (its .TH line)
The rule of "was it sent", from a request's results: one that does not
hand ulk_send's result on ("send" not among them) was sent when it
returns 0; one that does, when the result is 0 or more and none of its
own other results (1 malloc failed, a KELM_ERR_* code), except that up to
no_malloc_up_to entries it calls no malloc, so that a 1 there is the
send's own.
"""

import os
import re
import textwrap

import model

SOURCE = "messages/docs.py"
HEADER = "include/kelmapi.h"
CXX_HEADER = "include/kelmapi.hpp"
KELMCTL_SENT = "tools/kelmctl/sent.inc"
MAN_DIR = "docs/man"
MAN_INDEX = "docs/man/libkelmapi.3"
README = "README.md"
ROFF = '.\\"'
WIDTH = 78

RegistryError = model.RegistryError


# ---- Pages -----------------------------------------------------------------------

def pages(reg):
    """[(page, its functions in the registry's order)]: each function on
    the one page of its family (and kind, where the page names kinds)."""
    out = [(page, []) for page in reg["page"]]
    for fn in reg["function"]:
        on = [fns for page, fns in out if page["family"] == fn["family"] and
              fn["kind"] in page.get("kinds", model.FUNCTION_KINDS)]
        if len(on) != 1:
            raise RegistryError(f"{fn['name']}: on {len(on)} pages of the registry, not one")
        on[0].append(fn)
    for page, fns in out:
        if not fns:
            raise RegistryError(f"page {page['name']}: no function")
    return out


def man_pages(reg):
    """{function: (page, what the page is about)}."""
    return {fn["name"]: (page["name"], page["about"]) for page, fns in pages(reg) for fn in fns}


def region_name(page):
    return page["name"].removeprefix("kelmapi_")


# ---- The rule of "was it sent" ---------------------------------------------------

def own_results(fn):
    """A request's results other than the send's own and 0."""
    return [r for r in fn["results"] if r not in ("send", "0")]


def sent_cases(fn):
    """[(the condition in words, the function, for which entries)] of a
    request."""
    if "send" not in fn["results"]:
        return [("when the result is 0", fn["name"], "")]
    own = own_results(fn)

    def cond(codes):
        return "when it is 0 or more" + (" and not " + ", nor ".join(codes) if codes else "")

    limit = fn.get("no_malloc_up_to")
    if limit:
        return [(cond([c for c in own if c != "1"]), fn["name"], f"of up to {limit} entries"),
                (cond(own), fn["name"], "of more entries")]
    return [(cond(own), fn["name"], "")]


def sent_test(fn):
    """The C++ test of the result r (and num_entries) that says it was sent."""
    if "send" not in fn["results"]:
        return "r == 0"
    test = "r >= 0"
    for code in own_results(fn):
        if code == "1" and fn.get("no_malloc_up_to"):
            test += f" && (r != 1 || num_entries <= {fn['no_malloc_up_to']})"
        else:
            test += f" && r != {code}"
    return test


def request_results(fn):
    """A request's results in words, from its results list."""
    limit, when = fn.get("no_malloc_up_to"), fn["doc"].get("when", {})
    handed_on = "ulk_send's result unchanged (negative: not sent)"
    if "send" not in fn["results"]:
        return "0 when sent; -1 when ulk_send returned a negative value (not sent)."
    if not own_results(fn):
        return handed_on + "; it takes no malloc, so 1 is a send result too."
    said = []
    for code in own_results(fn):
        if code == "1" and limit:
            said.append(f"1 when the block of more than {limit} entries cannot be allocated (not "
                        "sent; the same value as a send result of 1, which is the only 1 up to "
                        f"{limit} entries)")
        elif code == "1":
            said.append("1 malloc failed (not sent)")
        elif code in when:
            said.append(f"{code} when {when[code]} (not sent)")
        else:
            raise RegistryError(f"{fn['name']}: doc.when gives no condition for {code}")
    return "; ".join(said) + f"; else {handed_on}."


def check_docs(reg):
    for fn in reg["function"]:
        doc = fn["doc"]
        if fn["kind"] == "request" and "results" in doc:
            raise RegistryError(f"{fn['name']}: a request's doc.results is written from its "
                                "results; give the condition of a code in doc.when")
        if fn["kind"] != "request" and bool(fn["results"]) != ("results" in doc):
            raise RegistryError(f"{fn['name']}: its results need doc.results, and only they")
        if "when" in doc and fn["kind"] != "request":
            raise RegistryError(f"{fn['name']}: doc.when is for a request's results")
        if "no_malloc_up_to" in fn and ("send" not in fn["results"] or "1" not in fn["results"]):
            raise RegistryError(f"{fn['name']}: no_malloc_up_to needs the results send and 1")


def results_text(fn):
    return request_results(fn) if fn["kind"] == "request" else fn["doc"].get("results")


def prose(text):
    """The registry's text, two blanks after a sentence."""
    return re.sub(r"\. (?=[A-Z(\"])", ".  ", text)


def wrap(text, width):
    """The text's lines; never broken at a blank of its own pair of blanks
    (a quoted log line's) nor around a minus."""
    kept = text.replace("  ", "\0\0").replace(" - ", "\0-\0")
    return [l.replace("\0", " ") for l in
            textwrap.wrap(prose(kept), width, break_long_words=False, break_on_hyphens=False)]


# ---- The header ---------------------------------------------------------------

def declaration(fn):
    ret = fn.get("returns", "int32_t")
    tail = ");"
    if fn["params"][-1] == "...":
        n = len(fn["params"])
        tail = f") KELM_PRINTF({n - 1}, {n});"
    return model.wrap(f"KELM_API {ret} {fn['name']}(", fn["params"], ", ", tail)


def comment(fn):
    """The function's tagged comment: its text, Owner : and @return :."""
    doc = fn["doc"]
    lines = [f"/*! {fn['name']}() :"] + [" *  " + l for l in wrap(doc["what"], WIDTH - 4)]
    if "owner" in doc:
        lines += [" *  " + l for l in wrap("Owner : " + doc["owner"], WIDTH - 4)]
    results = results_text(fn)
    if results:
        said = wrap(results, WIDTH - 13)
        lines += [" * @return : " + said[0]] + [" *           " + l for l in said[1:]]
    lines[-1] += " */"
    return lines


def declarations(fns):
    out = []
    for fn in fns:
        out += [""] + comment(fn) + declaration(fn)
    return out[1:]


def sent_groups(reg):
    """[(condition, [functions in words])] in the order of their first
    request; the functions of one condition for the same entries named
    together ("A and B of up to N entries")."""
    groups = {}
    for fn in reg["function"]:
        if fn["kind"] == "request":
            for cond, name, which in sent_cases(fn):
                group = groups.setdefault(cond, [])
                if which and group and group[-1][1] == which:
                    group[-1][0].append(name)
                else:
                    group.append(([name], which))
    return [(cond, [f"{' and '.join(names)} {which}".strip() for names, which in group])
            for cond, group in groups.items()]


def header_sent(reg):
    out = ["/* Was the request sent?  Each request's rule, from its results:"]
    for cond, who in sent_groups(reg):
        out += textwrap.wrap(f"{cond}: {', '.join(who)};", WIDTH, initial_indent=" *   ",
                             subsequent_indent=" *       ", break_on_hyphens=False)
    out[-1] = out[-1][:-1] + ". */"
    return out


def man_sent(reg):
    out = ["Was a request sent?", "Each request's rule, from its results:"]
    for cond, who in sent_groups(reg):
        out += [".TP", cond[0].upper() + cond[1:] + ":"] + roff_text(", ".join(who) + ".")
    return out


def header(reg, text, region):
    for page, fns in pages(reg):
        text = region(text, f"declarations {region_name(page)}", declarations(fns), HEADER)
    return region(text, "sent", header_sent(reg), HEADER)


# ---- kelmapi.hpp and kelmctl ------------------------------------------------------

def short(fn):
    return fn["name"].removeprefix("ulk_kelm_")


def sent_signature(fn):
    entries = ", std::size_t num_entries" if fn.get("no_malloc_up_to") else ""
    return f"inline request_result {short(fn)}_sent(std::int32_t r{entries}) noexcept {{"


def cxx_sent(reg):
    out = []
    for fn in reg["function"]:
        if fn["kind"] == "request":
            out += [sent_signature(fn), f"    return {{r, {sent_test(fn)}}};", "}"]
    return out


def kelmctl_sent(reg):
    lines = [f"// Written by {SOURCE} from {model.REGISTRY}: edit the registry, not this file.",
             "// Each request's rule of \"was it sent\": KELMCTL_SENT(request, its test of the",
             "// result rc and the entries given), kelmapi.hpp's detail::X_sent."]
    for fn in reg["function"]:
        if fn["kind"] == "request":
            args = "rc, entries" if fn.get("no_malloc_up_to") else "rc"
            lines.append(f"KELMCTL_SENT({short(fn)}, kelm::detail::{short(fn)}_sent({args}))")
    return "".join(l + "\n" for l in lines)


# ---- The manual -------------------------------------------------------------------

def roff(line):
    """A line of text as roff reads it: minus signs, no request."""
    line = line.replace("\\", "\\e")
    line = re.sub(r"(?<![\w-])-(?=\d| )", r"\\-", line)
    return "\\&" + line if line.startswith((".", "'")) else line


def roff_text(text):
    return [roff(l) for l in wrap(text, WIDTH)]


def inline_functions(text):
    """{name: (return type, [parameters])} of the header's static inline
    functions."""
    flat = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    found = {}
    for m in re.finditer(r"static inline ([^;{}()]*?)\b(\w+)\(([^)]*)\)\s*\{", flat):
        params = [" ".join(p.split()) for p in m.group(3).split(",")]
        found[m.group(2)] = (" ".join(m.group(1).split()), params)
    return found


def region_of(text, name):
    begin = text.find(f"/* @generated {name}:")
    end = text.find(f"/* @end {name} */")
    return text[begin:end] if 0 <= begin < end else ""


def synopsis_bi(name, ret, params):
    """A .BI line: the types bold, the parameters' names italic."""
    head = f"{ret} " if not ret.endswith("*") else ret
    parts, cur = [], f"{head}{name}("
    for k, p in enumerate(params):
        ptype, pname = model.param_type(p), model.param_name(p)
        cur += (", " if k else "") + ptype + ("" if ptype.endswith("*") else " ")
        parts += [f'"{cur}"', pname]
        cur = ""
    return ".BI " + " ".join(parts) + " );"


def synopsis_b(fn):
    lines = declaration(fn)
    lines[0] = lines[0].removeprefix("KELM_API ")
    lines[-1] = re.sub(r" KELM_PRINTF\([^)]*\);$", ";", lines[-1])
    cut = len("KELM_API ")
    return [".B " + lines[0]] + [f'.B "{l[cut:]}"' for l in lines[1:]]


def page_inline(reg, page, fns, header_text):
    """The inline functions a page shows: those of the regions of the
    families whose first function is on it, then its also list."""
    inline = inline_functions(header_text)
    names = []
    for fam in reg["family"]:
        first = next(fn for fn in reg["function"] if fn["family"] == fam["id"])
        if first in fns:
            names += list(inline_functions(region_of(header_text, f"family {fam['id']}")))
    for name in page.get("also", []):
        if name not in inline:
            raise RegistryError(f"page {page['name']}: also {name}: no static inline function "
                                f"of {HEADER}")
        names.append(name)
    return names


def man_synopsis(reg, page, fns, header_text):
    shown = page_inline(reg, page, fns, header_text)
    inline = [synopsis_bi(n, *inline_functions(header_text)[n]) for n in shown]
    names = [fn["name"] for fn in fns] + shown
    out = [".SH NAME", f"{', '.join(names)} \\- {page['about']}", ".SH SYNOPSIS", ".nf",
           ".B #include <kelmapi.h>"]
    for group in ([fn for fn in fns if fn["kind"] != "parse"],
                  [fn for fn in fns if fn["kind"] == "parse"]):
        if group:
            out.append(".PP")
            for fn in group:
                out += synopsis_b(fn)
    if inline:
        out += [".PP"] + inline
    return out + [".fi"]


def man_functions(fns):
    out = []
    for fn in fns:
        out += [".TP", f".B {fn['name']}"] + roff_text(fn["doc"]["what"])
        if "owner" in fn["doc"]:
            out += roff_text("Owner: " + fn["doc"]["owner"])
    return out


def man_results(fns):
    out = []
    for fn in fns:
        results = results_text(fn)
        if results:
            out += [".TP", f".B {fn['name']}"] + roff_text(results)
    return out


def man_page(reg, page, fns, text, header_text, region):
    path = os.path.join(MAN_DIR, page["name"] + ".3")
    text = region(text, "synopsis", man_synopsis(reg, page, fns, header_text), path, ROFF)
    text = region(text, "functions", man_functions(fns), path, ROFF)
    return region(text, "results", man_results(fns), path, ROFF)


# ---- The version in the README and in the pages' titles ---------------------------

def version_in(text, name, path, pattern, version, html=False):
    """The region name of a hand-written text (the README's find_package(),
    a page's .TH line), the version in it, that pattern's group 1, written
    from the registry's."""
    begin, end = (("<!-- @generated {}: ", "<!-- @end {} -->\n") if html else
                  (f"{ROFF} @generated {{}}: ", f"{ROFF} @end {{}}\n"))
    begin = begin.format(name) + "messages/gen.py writes its version from messages/kelm.toml"
    start, stop = text.find(begin + (" -->\n" if html else "\n")), text.find(end.format(name))
    if start < 0 or stop < start:
        raise RegistryError(f"{path}: no region {name} between its marker lines")
    block, n = re.subn(pattern, lambda m: m.group(0).replace(m.group(1), version),
                       text[start:stop], flags=re.M)
    if n != 1:
        raise RegistryError(f"{path}: the region {name} holds no version where {pattern} finds it")
    return text[:start] + block + text[stop:]


def readme(reg, text):
    """find_package() asks for the registry's major version, any minor
    release of it."""
    major = reg["version"].split(".")[0]
    return version_in(text, "find_package", README, r"find_package\(kelmapi ([0-9.]+) ",
                      f"{major}.0", html=True)


def page_title(reg, text, path):
    return version_in(text, "title", path, r'^\.TH \S+ \d \S+ "libkelmapi ([^"]+)"',
                      reg["version"])


# ---- The files ------------------------------------------------------------------

def update(files, reg, root, region):
    """Writes this module's regions into files ({path: text}, gen.py's),
    reading a file gen.py does not write from root.  region is gen.py's
    replace_region."""
    check_docs(reg)

    def text(path):
        if path not in files:
            with open(os.path.join(root, path)) as f:
                files[path] = f.read()
        return files[path]

    files[HEADER] = header(reg, text(HEADER), region)
    files[CXX_HEADER] = region(text(CXX_HEADER), "sent", cxx_sent(reg), CXX_HEADER, "//")
    files[KELMCTL_SENT] = kelmctl_sent(reg)
    for page, fns in pages(reg):
        path = os.path.join(MAN_DIR, page["name"] + ".3")
        files[path] = man_page(reg, page, fns, text(path), files[HEADER], region)
    files[MAN_INDEX] = region(text(MAN_INDEX), "sent", man_sent(reg), MAN_INDEX, ROFF)
    files[README] = readme(reg, text(README))
    for name in sorted(os.listdir(os.path.join(root, MAN_DIR))):
        if name.endswith((".1", ".3")):
            path = os.path.join(MAN_DIR, name)
            files[path] = page_title(reg, text(path), path)
