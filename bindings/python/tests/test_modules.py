"""The package's modules and the arrows between them: the loader (finding,
loading and copying the library file) and the scratch folders stand alone,
so they can be used and changed without the rest; and no two modules
import each other, however indirectly, type-only imports included."""

import ast
from typing import Dict, Set

import pytest

from conftest import PACKAGE_ROOT

PACKAGE = PACKAGE_ROOT / "halvic"


def package_imports() -> Dict[str, Set[str]]:
    """module -> the package's modules it imports (anywhere in its text)."""
    found: Dict[str, Set[str]] = {}
    for path in sorted(PACKAGE.glob("*.py")):
        module = path.stem
        targets: Set[str] = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
            if isinstance(node, ast.ImportFrom) and node.level > 0:
                if node.module:
                    targets.add(node.module.split(".")[0])
                else:  # from . import x
                    targets.update(alias.name for alias in node.names)
            elif isinstance(node, (ast.Import, ast.ImportFrom)):
                names = [alias.name for alias in node.names] if isinstance(node, ast.Import) else [node.module or ""]
                targets.update(name.split(".")[1] for name in names if name.startswith("halvic."))
                if "halvic" in names:
                    targets.add("__init__")
        found[module] = targets - {module}
    return found


@pytest.mark.parametrize("module", ["_loader", "_scratch"])
def test_a_module_that_stands_alone_imports_nothing_of_the_package(module):
    assert package_imports()[module] == set()


def test_no_module_imports_itself_through_others():
    graph = package_imports()
    assert set(graph) >= {"_device", "_library", "_lines", "_loader", "_scratch"}

    def reaches(start: str) -> Set[str]:
        seen: Set[str] = set()
        todo = list(graph.get(start, ()))
        while todo:
            module = todo.pop()
            if module not in seen:
                seen.add(module)
                todo.extend(graph.get(module, ()))
        return seen

    circles = sorted(module for module in graph if module != "__init__" and module in reaches(module))
    assert circles == [], "modules in an import circle: %s (imports: %s)" % (circles, graph)
