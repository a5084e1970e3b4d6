"""Fast Cypher query validation against a graph schema."""

from tarvolin import _tarvolin
from tarvolin._tarvolin import *  # noqa: F401,F403

__all__ = list(_tarvolin.__all__)
