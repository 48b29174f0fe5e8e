"""Every relative link in the README and the guides resolves: the file it
names exists, and a #fragment names a heading of that file (GitHub's
anchors: lower case, punctuation dropped, blanks as hyphens)."""
import os
import re
import sys

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
pages = [os.path.join(root, "README.md")] + sorted(
    os.path.join(root, "docs", f) for f in os.listdir(os.path.join(root, "docs")) if f.endswith(".md"))


def anchors(path):
    found = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#+\s+(.*)", line)
            if m:
                text = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower())
                found.add(text.replace(" ", "-"))
    return found


bad = []
for page in pages:
    with open(page, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)  # code blocks hold no links
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue  # https:, mailto:
        path, _, fragment = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(full):
            bad.append(f"{os.path.relpath(page, root)}: {target}: no such file")
        elif fragment and full.endswith(".md") and fragment not in anchors(full):
            bad.append(f"{os.path.relpath(page, root)}: {target}: no such heading")
print("\n".join(bad) or f"{len(pages)} pages, every relative link resolves")
sys.exit(1 if bad else 0)
