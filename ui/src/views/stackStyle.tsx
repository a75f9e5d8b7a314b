// The stack a service or a stack tile belongs to, told from its text: brand logo and colour.

import { Boxes } from "lucide-react";
import type { ComponentType } from "react";
import {
  siDjango,
  siDocker,
  siNextdotjs,
  siNodedotjs,
  siPython,
  siRust,
  siStrapi,
  siVite,
  type SimpleIcon,
} from "simple-icons";

export interface IconProps {
  className?: string;
  style?: React.CSSProperties;
}

export interface StackStyle {
  /** The stack's name as the logo's title, or "Generic" for the fallback. */
  name: string;
  icon: ComponentType<IconProps>;
  color: string;
}

function brandIcon(icon: SimpleIcon): ComponentType<IconProps> {
  function BrandIcon({ className, style }: IconProps) {
    return (
      <svg aria-hidden viewBox="0 0 24 24" fill="currentColor" className={className} style={style}>
        <path d={icon.path} />
      </svg>
    );
  }
  BrandIcon.displayName = `BrandIcon(${icon.title})`;
  return BrandIcon;
}

function GenericIcon({ className, style }: IconProps) {
  return <Boxes aria-hidden className={className} style={style} />;
}

// Order matters: the first row whose word occurs in the text wins, so "Django" with
// "python manage.py runserver" is Django, not Python.
const rows: { words: string[]; style: StackStyle }[] = [
  { words: ["next"], style: { name: "Next.js", icon: brandIcon(siNextdotjs), color: "#ffffff" } },
  { words: ["vite"], style: { name: "Vite", icon: brandIcon(siVite), color: "#bd34fe" } },
  { words: ["strapi"], style: { name: "Strapi", icon: brandIcon(siStrapi), color: "#8e75ff" } },
  { words: ["docker"], style: { name: "Docker", icon: brandIcon(siDocker), color: "#2496ed" } },
  { words: ["django"], style: { name: "Django", icon: brandIcon(siDjango), color: "#44b78b" } },
  { words: ["python"], style: { name: "Python", icon: brandIcon(siPython), color: "#ffd43b" } },
  { words: ["rust", "cargo"], style: { name: "Rust", icon: brandIcon(siRust), color: "#dea584" } },
  { words: ["node", "npm"], style: { name: "Node.js", icon: brandIcon(siNodedotjs), color: "#8bc34a" } },
];

const generic: StackStyle = { name: "Generic", icon: GenericIcon, color: "#a1a1aa" };

/** Icon and colour for a text: a service's "{name} {command}", or a stack's display name. */
export function stackStyleFor(text: string): StackStyle {
  const lower = text.toLowerCase();
  return rows.find((row) => row.words.some((word) => lower.includes(word)))?.style ?? generic;
}
